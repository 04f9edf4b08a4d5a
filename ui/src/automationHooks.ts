// What the end-to-end journeys drive in the page. Installed only while WebDriver controls the
// window, so a user's page never carries it.
import { apiClient } from './api/ApiClient';
import { appConfig } from './config/appConfig';
import { app } from './shell';
import { useAuthStore } from './stores/authStore';
import { useChatSessionStore } from './stores/chatSessionStore';
import { useExecApprovalStore } from './stores/execApprovalStore';

declare global {
  interface Window {
    __brontalAutomation?: unknown;
  }
}

export function installAutomationHooks(): void {
  window.__brontalAutomation = Object.freeze({
    apiClient,
    appConfig,
    versionOrBuiltIn: app.versionOrBuiltIn,
    authStore: useAuthStore,
    chatSessionStore: useChatSessionStore,
    execApprovalStore: useExecApprovalStore,
  });
}
