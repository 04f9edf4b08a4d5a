export { SkillsPage } from './SkillsPage';
export { useSkills } from './useSkills';
