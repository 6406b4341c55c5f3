(function () {
  'use strict';
  // Plugin name -> API object; exposed as __OV_PLUGIN_REGISTRY__ itself.
  const registry = Object.create(null);
  // Plugin name -> promise of the load in progress.
  const loaders = Object.create(null);

  function normalizePluginName(name) {
    if (typeof name !== 'string') {
      throw new Error('requirePlugin: plugin name must be a string');
    }
    const trimmed = name.trim();
    if (trimmed.length === 0) {
      throw new Error('requirePlugin: plugin name is empty');
    }
    return trimmed;
  }

  function registeredApi(name) {
    const api = registry[name];
    if (!api) {
      throw new Error('requirePlugin: plugin did not register API: ' + name);
    }
    return api;
  }

  function registerPlugin(name, api) {
    registry[normalizePluginName(name)] = api;
    return api;
  }

  async function requirePlugin(name) {
    const key = normalizePluginName(name);
    if (registry[key]) {
      return registry[key];
    }
    const pending = loaders[key];
    if (pending) {
      await pending;
      return registeredApi(key);
    }
    const loader = globalThis.__OV_REQUIRE_PLUGIN__;
    if (typeof loader !== 'function') {
      throw new Error('requirePlugin: native loader missing');
    }
    const load = Promise.resolve()
      .then(() => loader(key))
      .finally(() => {
        if (loaders[key] === load) {
          delete loaders[key];
        }
      });
    loaders[key] = load;
    await load;
    return registeredApi(key);
  }

  globalThis.__OV_PLUGIN_REGISTRY__ = registry;
  globalThis.registerPlugin = registerPlugin;
  globalThis.requirePlugin = requirePlugin;
})();
