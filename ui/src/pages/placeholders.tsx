// Pages whose own screens come later; each tab is reachable meanwhile.
import { PageHeader } from '../components/PageHeader';

function Placeholder({ id, title, hint }: { id: string; title: string; hint: string }) {
  return (
    <section className="flex h-full min-w-0 flex-1 flex-col" data-page={id}>
      <PageHeader title={title} description={hint} />
      <div className="flex-1" />
    </section>
  );
}

export const RemoteControlPage = () => <Placeholder id="control" title="控制" hint="远程控制" />;
export const SkillsPage = () => <Placeholder id="skills" title="技能配置" hint="技能开关" />;
export const SecurityCenterPage = () => <Placeholder id="security" title="安全中心" hint="权限与安全" />;

