// Remote-control channels.
export { RemoteControlPage } from './RemoteControlPage';
export {
  clearWeixinConfig,
  getWeixinQRCode,
  getWeixinQRCodeStatus,
  isWeixinPluginEnabled,
  saveWeixinConfig,
} from './weixinCommands';
