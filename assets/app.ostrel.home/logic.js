// The home mini-app's logic, in the form the mini-app build tool emits: the
// app and its pages register through __registerApp and __registerPage.

__registerApp({
  globalData: { launches: 0, lastShown: null },

  onLaunch(options) {
    this.globalData.launches += 1;
    console.log('home: onLaunch (scene ' + (options && options.scene) + ')');
    // The sidebar names Home in the display language; in English the manifest's name stands.
    const nameFor = (tag) => ov.shell.setAppDisplay({ name: /^zh\b/i.test(String(tag)) ? '首页' : null })
      .catch((e) => console.log('home: naming failed: ' + e.message));
    // The watch gives the language in force at once, then every change.
    ov.host.displayLanguage.watch(nameFor);
  },

  onShow(options) {
    this.globalData.lastShown = options && options.reason ? options.reason : 'open';
    console.log('home: onShow (' + this.globalData.lastShown + ')');
  },

  onHide() {
    console.log('home: onHide');
  },
}, JSON.stringify(['onLaunch', 'onShow', 'onHide']));

__registerPage('pages/index/index', {
  data: {
    title: 'Home',
    greeting: 'Welcome to Ostrel',
    visits: 0,
  },

  onLoad() {
    this.setData({ visits: this.data.visits + 1 });
    console.log('home: index onLoad');
  },

  onShow() {
    const app = getApp();
    this.setData({ greeting: app && app.globalData.launches > 1 ? 'Welcome back' : 'Welcome to Ostrel' });
  },

  // Opens a sample mini-app as the window's main app; gives where it went.
  openApp(request) {
    return ov.shell.openApp(String(request && request.appId), { as: 'main' }).then((shown) => shown.realized);
  },

  onPullDownRefresh() {
    console.log('home: index onPullDownRefresh');
    Promise.resolve()
      .then(() => ov.stopPullDownRefresh())
      .catch((e) => console.log('home: stopPullDownRefresh failed: ' + e));
  },
}, JSON.stringify({ handlers: ['onLoad', 'onShow', 'openApp', 'onPullDownRefresh'] }));

__registerPage('pages/about/index', {
  onShow() {
    console.log('home: about shown');
  },
}, JSON.stringify({ handlers: ['onShow'] }));
