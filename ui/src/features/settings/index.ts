// The settings page: balance and model, account, updates, and the two model dialogs.
export { SettingsPage } from './SettingsPage';
