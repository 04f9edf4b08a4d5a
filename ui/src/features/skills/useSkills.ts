import { useCallback, useEffect, useState } from 'react';
import { errorText } from '../../lib/errorText';
import { log } from '../../lib/log';
import { invoke, type SkillEntry, type SkillImportResult, type SkillImportScope } from '../../shell';

export interface Skills {
  skills: SkillEntry[];
  loading: boolean;
  error: string | null;
  workspaceDir: string;
  managedSkillsDir: string;
  refresh(): Promise<void>;
  toggleSkill(skillKey: string, enabled: boolean): Promise<void>;
  importSkill(sourcePath: string, scope: SkillImportScope, overwrite: boolean): Promise<SkillImportResult>;
  pickSkillDirectory(): Promise<string | null>;
}

// The gateway's skills and the commands that change them; loads once when mounted.
export function useSkills(): Skills {
  const [skills, setSkills] = useState<SkillEntry[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [workspaceDir, setWorkspaceDir] = useState('');
  const [managedSkillsDir, setManagedSkillsDir] = useState('');

  const refresh = useCallback(async () => {
    setLoading(true);
    setError(null);
    try {
      const report = await invoke('get_skills_list');
      setSkills([...report.skills]);
      setWorkspaceDir(report.workspaceDir);
      setManagedSkillsDir(report.managedSkillsDir);
    } catch (e) {
      log.error('Failed to load skills:', e);
      setError(errorText(e));
    } finally {
      setLoading(false);
    }
  }, []);

  const toggleSkill = useCallback(
    async (skillKey: string, enabled: boolean) => {
      try {
        await invoke('toggle_skill', { skillKey, enabled });
      } catch (e) {
        log.error('[useSkills] Failed to toggle skill:', e);
        throw e;
      }
      await refresh();
    },
    [refresh],
  );

  const importSkill = useCallback(
    async (sourcePath: string, scope: SkillImportScope, overwrite: boolean) => {
      let result: SkillImportResult;
      try {
        result = await invoke('import_skill', { sourcePath, scope, overwrite });
      } catch (e) {
        log.error('[useSkills] Failed to import skill:', e);
        throw e;
      }
      await refresh();
      return result;
    },
    [refresh],
  );

  const pickSkillDirectory = useCallback(async () => {
    try {
      return await invoke('pick_skill_directory');
    } catch (e) {
      log.error('[useSkills] Failed to pick skill directory:', e);
      throw e;
    }
  }, []);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  return { skills, loading, error, workspaceDir, managedSkillsDir, refresh, toggleSkill, importSkill, pickSkillDirectory };
}
