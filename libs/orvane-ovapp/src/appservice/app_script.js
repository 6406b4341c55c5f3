let __APP_INSTANCE__ = null;

function registerApp(appConfig, handlerNamesJson) {
  if (!appConfig || typeof appConfig !== 'object') {
    throw new Error('App registration requires a configuration object');
  }
  const instance = Object.assign({}, appConfig);
  instance.globalData = appConfig.globalData ? appConfig.globalData : {};
  const handlerNames =
    typeof handlerNamesJson === 'string' && handlerNamesJson.length > 0 ? handlerNamesJson : '[]';
  new OvAppSvc(instance, handlerNames);
  __APP_INSTANCE__ = instance;
  return instance;
}

globalThis.__registerApp = registerApp;

function getApp() {
  if (__APP_INSTANCE__ === null) {
    if (typeof console !== 'undefined' && typeof console.warn === 'function') {
      console.warn('getApp() called before App() - no app instance available');
    }
    return null;
  }
  return __APP_INSTANCE__;
}

function App() {
  throw new Error(
    'App() should be transformed at build time. Rebuild the logic bundle with the Orvane CLI.');
}
