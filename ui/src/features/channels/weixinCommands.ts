// Thin wrappers of the native Weixin commands, with the log lines the channel pages rely on.
import { log } from '../../lib/log';
import { invoke, type WeixinAccountPayload, type WeixinQRCodeReply, type WeixinQRCodeStatusReply } from '../../shell';

export async function getWeixinQRCode(): Promise<WeixinQRCodeReply> {
  const result = await invoke('get_weixin_qrcode');
  log.info('[API] Weixin QRCode response:', result);
  return result;
}

export async function getWeixinQRCodeStatus(qrcode: string): Promise<WeixinQRCodeStatusReply> {
  const result = await invoke('get_weixin_qrcode_status', { qrcode });
  log.info('[API] Weixin QRCode status:', result);
  return result;
}

export async function saveWeixinConfig(payload: WeixinAccountPayload): Promise<void> {
  try {
    await invoke('save_weixin_config', { payload });
    log.info('[API] Weixin config saved');
  } catch (error) {
    log.error('[API] Failed to save weixin config:', error);
    throw error;
  }
}

export async function clearWeixinConfig(): Promise<void> {
  try {
    await invoke('clear_weixin_config');
    log.info('[API] Weixin config cleared');
  } catch (error) {
    log.error('[API] Failed to clear weixin config:', error);
    throw error;
  }
}

export async function isWeixinPluginEnabled(): Promise<boolean> {
  try {
    const enabled = await invoke('is_weixin_plugin_enabled');
    log.info('[API] Weixin plugin enabled:', enabled);
    return enabled;
  } catch (error) {
    log.error('[API] Failed to check weixin plugin status:', error);
    return false;
  }
}
