import { useEffect, useState } from 'react';
import { apiClient } from '../../api/ApiClient';
import { PageHeader } from '../../components/PageHeader';
import { log } from '../../lib/log';
import { invoke } from '../../shell';
import { useAuthStore } from '../session';
import { CHANNELS, CHANNEL_TAGS, cardSiriKey, isFeishuBound, listIsBound, siriKeyOf, type Channel, type ChannelId } from './channelRules';
import { FeishuPage } from './FeishuPage';
import { SiriShortcutPanel } from './SiriShortcutPanel';
import { WechatPublicAccountPanel } from './WechatPublicAccountPanel';
import { WeixinBindingPanel } from './WeixinBindingPanel';
import { isWeixinPluginEnabled } from './weixinCommands';

function ChannelCard({ channel, active, siriKey, onSelect }: { channel: Channel; active: boolean; siriKey: string; onSelect(): void }) {
  return (
    <div
      role="button"
      tabIndex={0}
      data-channel={channel.id}
      data-status={active ? 'active' : 'inactive'}
      className="app-card-hover flex cursor-pointer flex-col gap-3 p-5"
      onClick={onSelect}
      onKeyDown={(e) => {
        if (e.key === 'Enter' || e.key === ' ') onSelect();
      }}
    >
      <div className="flex items-center gap-3">
        <span className="flex h-10 w-10 items-center justify-center rounded-xl bg-blue-50 text-lg font-semibold text-[var(--app-primary)]">
          {channel.icon}
        </span>
        <span className="flex-1 font-semibold">{channel.name}</span>
        <span
          className={`app-tag whitespace-nowrap ${active ? 'border-emerald-200 bg-emerald-50 text-emerald-700' : ''}`}
          data-testid="channel-status"
        >
          {active ? '已绑定' : '未绑定'}
        </span>
      </div>
      <p className="text-sm text-[var(--app-text-muted)]">{channel.description}</p>
      {channel.id === 'siri' && active && (
        <p className="font-mono text-xs text-slate-600" data-testid="siri-key-line">
          控制密钥 {cardSiriKey(siriKey)}
        </p>
      )}
      <div className="flex flex-wrap gap-1.5">
        {CHANNEL_TAGS.map((tag) => (
          <span key={tag} className="app-tag whitespace-nowrap">
            {tag}
          </span>
        ))}
      </div>
      {/* At the foot of the card, level across a row of cards. */}
      <div className="mt-auto flex justify-end">
        <button
          type="button"
          className={`whitespace-nowrap py-1.5 text-sm ${active ? 'app-btn-secondary' : 'app-btn-primary'}`}
          onClick={(e) => {
            e.stopPropagation();
            onSelect();
          }}
        >
          {active ? '管理' : '立即绑定'}
        </button>
      </div>
    </div>
  );
}

function ChannelPanel({ id, onBack }: { id: ChannelId; onBack(): void }) {
  switch (id) {
    case 'wechat':
      return <WechatPublicAccountPanel onUnbound={onBack} />;
    case 'weixin':
      return <WeixinBindingPanel />;
    case 'feishu':
      return <FeishuPage />;
    case 'siri':
      return <SiriShortcutPanel />;
  }
}

export function RemoteControlPage() {
  const currentDevice = useAuthStore((s) => s.currentDevice);
  const [selected, setSelected] = useState<ChannelId | null>(null);
  const [wechatBound, setWechatBound] = useState(Boolean(currentDevice?.wechat_bind));
  const [weixinBound, setWeixinBound] = useState(false);
  const [feishuBound, setFeishuBound] = useState(false);

  // The device record's flag leads; the bind status below corrects it.
  const deviceFlag = Boolean(currentDevice?.wechat_bind);
  useEffect(() => setWechatBound(deviceFlag), [deviceFlag]);

  // Once per opening of the tab.
  useEffect(() => {
    let live = true;
    void isWeixinPluginEnabled().then((enabled) => live && setWeixinBound(enabled));
    invoke('get_feishu_config')
      .then((config) => live && setFeishuBound(isFeishuBound(config)))
      .catch((error: unknown) => log.error('Failed to load feishu config:', error));
    return () => {
      live = false;
    };
  }, []);

  // On the list and in the public-account panel, at every return and device change. A reply
  // that comes after either changed again, or after the page closed, is stale.
  const watchesBindStatus = selected === null || selected === 'wechat';
  useEffect(() => {
    if (!watchesBindStatus) return;
    let live = true;
    apiClient
      .getWechatBindStatus()
      .then((reply) => {
        if (!live) return;
        const bound = listIsBound(reply);
        setWechatBound(bound);
        const device = useAuthStore.getState().currentDevice;
        if (device && device.wechat_bind !== bound) useAuthStore.getState().setCurrentDevice({ ...device, wechat_bind: bound });
      })
      .catch((error: unknown) => log.error('Failed to sync wechat bind status:', error));
    return () => {
      live = false;
    };
  }, [watchesBindStatus, selected, currentDevice]);

  const siriKey = siriKeyOf(currentDevice);
  const active: Record<ChannelId, boolean> = {
    wechat: wechatBound,
    weixin: weixinBound,
    feishu: feishuBound,
    siri: siriKey !== '',
  };

  const channel = CHANNELS.find((c) => c.id === selected);
  if (channel) {
    return (
      <section className="flex h-full min-w-0 flex-1 flex-col" data-page="control" data-channel-view={channel.id}>
        <PageHeader
          title={channel.name}
          description={channel.description}
          actions={
            <button type="button" className="app-btn-secondary" onClick={() => setSelected(null)}>
              返回控制列表
            </button>
          }
        />
        <div className="app-scrollbar flex-1 overflow-y-auto px-6 py-5">
          <ChannelPanel id={channel.id} onBack={() => setSelected(null)} />
        </div>
      </section>
    );
  }

  return (
    <section className="flex h-full min-w-0 flex-1 flex-col" data-page="control">
      <PageHeader title="远程控制" description="管理远程控制入口，统一查看绑定状态与控制方式" />
      <div className="app-scrollbar flex-1 space-y-5 overflow-y-auto px-6 py-5">
        <div className="grid grid-cols-2 gap-4">
          {CHANNELS.map((c) => (
            <ChannelCard key={c.id} channel={c} active={active[c.id]} siriKey={siriKey} onSelect={() => setSelected(c.id)} />
          ))}
        </div>
        <div className="rounded-xl border border-blue-100 bg-blue-50/70 px-4 py-3 text-sm text-slate-600">
          <div className="mb-1 font-semibold text-slate-700">使用提示</div>
          每种控制方式拥有独立授权状态。推荐先完成微信或 Siri 绑定，再逐步扩展到更多平台。
        </div>
      </div>
    </section>
  );
}
