// Build-time settings every page reads. Fixed when the interface is built.
export interface AppConfig {
  readonly productName: string;
  readonly officialWebsiteUrl: string;
  readonly apiBaseUrl: string;
  readonly wsBaseUrl: string;
  readonly disabledMenus: readonly string[];
}

export interface BuildValues {
  VITE_PRODUCT_NAME?: string;
  VITE_OFFICIAL_WEBSITE_URL?: string;
  VITE_API_BASE_URL?: string;
  VITE_WS_BASE_URL?: string;
  VITE_DISABLED_MENUS?: string;
}

export const defaults = {
  productName: 'Kavriel',
  officialWebsiteUrl: 'https://www.brontal.app',
  apiBaseUrl: 'http://localhost:18080/api/v1',
  // The backend link accepts only ws:// and wss:// addresses.
  wsBaseUrl: 'ws://localhost:18080',
} as const;

const text = (value: string | undefined, fallback: string): string => {
  const trimmed = (value ?? '').trim();
  return trimmed === '' ? fallback : trimmed;
};

// A blank value means none; otherwise split at commas with empty items dropped, each item
// kept exactly as written (" nodes" is not "nodes").
export const parseDisabledMenus = (value: string | undefined): string[] =>
  (value ?? '').trim() === '' ? [] : (value ?? '').split(',').filter((item) => item !== '');

export const resolveAppConfig = (env: BuildValues): AppConfig =>
  Object.freeze({
    productName: text(env.VITE_PRODUCT_NAME, defaults.productName),
    officialWebsiteUrl: text(env.VITE_OFFICIAL_WEBSITE_URL, defaults.officialWebsiteUrl),
    apiBaseUrl: text(env.VITE_API_BASE_URL, defaults.apiBaseUrl),
    wsBaseUrl: text(env.VITE_WS_BASE_URL, defaults.wsBaseUrl),
    disabledMenus: Object.freeze(parseDisabledMenus(env.VITE_DISABLED_MENUS)),
  });

export const appConfig: AppConfig = resolveAppConfig(import.meta.env as BuildValues);

export const isMenuDisabled = (menu: string): boolean => appConfig.disabledMenus.includes(menu);
