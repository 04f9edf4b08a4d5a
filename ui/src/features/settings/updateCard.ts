// The update card's texts.
export type CardUpdateStatus = 'idle' | 'checking' | 'available' | 'downloading' | 'up-to-date' | 'unavailable' | 'error';

export function updateRowTexts(
  status: CardUpdateStatus,
  version: string,
  progress: number,
): { label: string; state: string; disabled: boolean } {
  const label = status === 'available' ? '立即更新' : status === 'downloading' ? '下载中...' : '检查更新';
  const states: Record<CardUpdateStatus, string> = {
    idle: '',
    checking: '检查中...',
    available: `新版本 v${version}`,
    downloading: `${progress}%`,
    'up-to-date': '已是最新',
    unavailable: '更新源不可用',
    error: '检查失败',
  };
  return { label, state: states[status], disabled: status === 'checking' || status === 'downloading' };
}
