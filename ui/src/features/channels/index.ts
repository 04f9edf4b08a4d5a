// Remote-control channels.
export {
  clearWeixinConfig,
  getWeixinQRCode,
  getWeixinQRCodeStatus,
  isWeixinPluginEnabled,
  saveWeixinConfig,
} from './weixinCommands';
