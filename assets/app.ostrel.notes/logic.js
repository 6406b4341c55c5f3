// A second sample mini-app: installed from the host's assets the first time
// it is opened, not started with the host.

__registerApp({
  globalData: { launches: 0 },

  onLaunch(options) {
    this.globalData.launches += 1;
    console.log('notes: onLaunch (scene ' + (options && options.scene) + ')');
  },
}, JSON.stringify(['onLaunch']));

__registerPage('pages/index/index', {
  data: { title: 'Notes', count: 0 },

  onLoad() {
    this.setData({ count: this.data.count + 1 });
  },
}, JSON.stringify({ handlers: ['onLoad'] }));
