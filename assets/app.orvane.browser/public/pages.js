// Shared by the browser's own pages: the bridge once it is bound, the host's
// appearance and language, and the texts in English and Chinese.
(function () {
  'use strict';
  var TEXTS = {
    en: {
      newtab: 'New Tab', searchOrAddress: 'Search or type an address', go: 'Go',
      history: 'History', downloads: 'Downloads', bookmarks: 'Bookmarks', settings: 'Settings',
      searchHistory: 'Search history', clearHistory: 'Clear all history', remove: 'Remove',
      noHistory: 'No history yet.', confirmClear: 'Clear all browsing history?',
      noDownloads: 'No downloads yet.', pause: 'Pause', resume: 'Resume', cancel: 'Cancel', retry: 'Retry',
      open: 'Open', showInFolder: 'Show in folder', clearCompleted: 'Clear finished',
      downloading: 'Downloading', paused: 'Paused', completed: 'Finished', failed: 'Failed', removed: 'Removed',
      noBookmarks: 'No bookmarks yet.', rename: 'Rename', moveTo: 'Move to', del: 'Delete',
      newFolder: 'New folder', folderName: 'Folder name', newTitle: 'New title', ungrouped: 'Bookmarks',
      importHtml: 'Import…', exportHtml: 'Export…', imported: 'Imported', exported: 'Exported to',
      appearance: 'Appearance', auto: 'Follow the system', light: 'Light', dark: 'Dark',
      language: 'Language', languageAuto: 'Follow the system',
      downloadFolder: 'Download folder', change: 'Change…', reset: 'Use the default',
      privacy: 'Privacy and clearing data', clearCache: 'Clear the cache', clearSiteData: 'Clear all site data',
      clearBrowsing: 'Clear browsing data', timeRange: 'Time range', lastHour: 'Last hour', lastDay: 'Last 24 hours',
      lastWeek: 'Last 7 days', allTime: 'All time', historyEntries: 'history entries', cacheSites: 'sites in the cache',
      siteDataSites: 'sites with stored data', cookies: 'cookies', done: 'Done', about: 'About',
      siteInTab: 'The site in the tab:', clearThisSite: "Clear this site's data",
      recentlyClosed: 'Recently closed', reopen: 'Reopen', ok: 'OK', yes: 'Yes', no: 'No'
    },
    zh: {
      newtab: '新标签页', searchOrAddress: '搜索或输入网址', go: '前往',
      history: '历史记录', downloads: '下载', bookmarks: '书签', settings: '设置',
      searchHistory: '搜索历史记录', clearHistory: '清除全部历史记录', remove: '删除',
      noHistory: '还没有历史记录。', confirmClear: '清除全部浏览历史记录？',
      noDownloads: '还没有下载。', pause: '暂停', resume: '继续', cancel: '取消', retry: '重试',
      open: '打开', showInFolder: '在文件夹中显示', clearCompleted: '清除已完成',
      downloading: '正在下载', paused: '已暂停', completed: '已完成', failed: '失败', removed: '已移除',
      noBookmarks: '还没有书签。', rename: '重命名', moveTo: '移动到', del: '删除',
      newFolder: '新建文件夹', folderName: '文件夹名称', newTitle: '新标题', ungrouped: '书签',
      importHtml: '导入…', exportHtml: '导出…', imported: '已导入', exported: '已导出到',
      appearance: '外观', auto: '跟随系统', light: '浅色', dark: '深色',
      language: '语言', languageAuto: '跟随系统',
      downloadFolder: '下载文件夹', change: '更改…', reset: '使用默认位置',
      privacy: '隐私和清除数据', clearCache: '清除缓存', clearSiteData: '清除所有网站数据',
      clearBrowsing: '清除浏览数据', timeRange: '时间范围', lastHour: '过去一小时', lastDay: '过去 24 小时',
      lastWeek: '过去 7 天', allTime: '全部时间', historyEntries: '条历史记录', cacheSites: '个网站有缓存',
      siteDataSites: '个网站存有数据', cookies: '个 Cookie', done: '完成', about: '关于',
      siteInTab: '标签页中的网站：', clearThisSite: '清除此网站的数据',
      recentlyClosed: '最近关闭', reopen: '重新打开', ok: '确定', yes: '是', no: '否'
    }
  };
  var lang = 'en';
  var bound = null;

  function whenBound() {
    if (bound) return bound;
    bound = new Promise(function (resolve) {
      if (document.documentElement.getAttribute('data-orvane-bridge') === 'bound') return resolve();
      document.addEventListener('orvanebridgestate', function (e) { if (e.detail === 'bound') resolve(); });
    });
    return bound;
  }
  function call(method, params) {
    return whenBound().then(function () { return window.__orvaneBridge.request('host.' + method, params); });
  }
  function word(value, key) {
    if (value && typeof value === 'object') return value[key] || value.preference || value.value;
    return value;
  }
  function applyTheme(pref) {
    var dark = pref === 'dark' || (pref !== 'light' && window.matchMedia('(prefers-color-scheme: dark)').matches);
    document.documentElement.setAttribute('data-theme', dark ? 'dark' : 'light');
  }
  function t(key) { return (TEXTS[lang] && TEXTS[lang][key]) || TEXTS.en[key] || key; }
  function translate() {
    document.documentElement.lang = lang;
    document.querySelectorAll('[data-t]').forEach(function (n) { n.textContent = t(n.getAttribute('data-t')); });
    document.querySelectorAll('[data-t-placeholder]').forEach(function (n) {
      n.placeholder = t(n.getAttribute('data-t-placeholder'));
    });
    var title = document.documentElement.getAttribute('data-title');
    if (title) document.title = t(title);
  }
  function setLanguage(tag) {
    lang = String(tag || navigator.language || 'en').toLowerCase().indexOf('zh') === 0 ? 'zh' : 'en';
    translate();
  }
  // The host runs this in every open page when the display language changes,
  // and once when the page's bridge is ready: the page's texts follow without a
  // reload, and each page draws its lists again, but only for a new language.
  // Rows drawn anew under the pointer swallow a click on them, and the push at
  // ready can come at any time, after the rows were drawn.
  var relocalisers = [];
  var pushed = false;
  window.__orvaneApplyDisplayLanguage = function (tag) {
    pushed = true;
    var before = lang;
    setLanguage(tag);
    if (lang === before) return;
    relocalisers.forEach(function (redraw) {
      try { redraw(); } catch (e) { showError(e); }
    });
  };
  function onLanguage(redraw) { relocalisers.push(redraw); }
  function el(tag, attrs, children) {
    var n = document.createElement(tag);
    Object.keys(attrs || {}).forEach(function (k) {
      if (k === 'text') n.textContent = attrs[k];
      else if (k.indexOf('on') === 0) n.addEventListener(k.slice(2), attrs[k]);
      else n.setAttribute(k, attrs[k]);
    });
    (children || []).forEach(function (c) { if (c) n.appendChild(c); });
    return n;
  }
  function showError(e) {
    var box = document.getElementById('error');
    if (box) box.textContent = (e && (e.message || e.code)) || String(e);
  }
  function siteIcon(url) {
    try {
      var u = new URL(url);
      if (u.protocol !== 'http:' && u.protocol !== 'https:') return null;
      // From the host's favicon cache: the page never reaches the site itself.
      var img = el('img', { class: 'icon', alt: '', src: 'orvane://favicon/?url=' + encodeURIComponent(u.origin + '/') });
      img.addEventListener('error', function () { img.style.visibility = 'hidden'; });
      return img;
    } catch (e) { return null; }
  }
  // A tab's prompt and confirm dialogs are answered by nobody, so questions
  // are asked in the page, in place of the control that asked them. While one
  // is open the page's periodic redraw waits (see asking).
  var open = 0;
  function inPlace(node, parts, done) {
    var box = el('span', { class: 'asking' }, parts);
    open++;
    node.parentNode.replaceChild(box, node);
    return function (answer) {
      if (!box.parentNode) return;
      box.parentNode.replaceChild(node, box);
      open--;
      done(answer);
    };
  }
  // Enter or OK gives the trimmed text (null when blank), Escape or Cancel null.
  function ask(node, value, placeholder) {
    return new Promise(function (resolve) {
      var input = el('input', { type: 'text', class: 'answer', placeholder: placeholder || '' });
      input.value = value || '';
      var end = inPlace(node, [input,
        el('button', { class: 'ok', text: t('ok'), onclick: function () { end(input.value.trim() || null); } }),
        el('button', { class: 'cancel', text: t('cancel'), onclick: function () { end(null); } })], resolve);
      input.addEventListener('keydown', function (e) {
        if (e.key === 'Enter') end(input.value.trim() || null);
        if (e.key === 'Escape') end(null);
      });
      input.focus();
      input.select();
    });
  }
  function confirmHere(node, question) {
    return new Promise(function (resolve) {
      var end = inPlace(node, [el('span', { class: 'question', text: question }),
        el('button', { class: 'yes danger', text: t('yes'), onclick: function () { end(true); } }),
        el('button', { class: 'no', text: t('no'), onclick: function () { end(false); } })], resolve);
    });
  }
  // A list a person's data can make long (bookmarks, history, downloads) keeps
  // in the document only the rows in view and a margin around them: drawing
  // tens of thousands of rows at once took seconds and gigabytes. Every row
  // has the list's one height (ul.rows.windowed in pages.css), so the padding
  // above and below the drawn rows stands for the rest and the scroll bar is
  // true. Rows that stay in view are kept, not drawn anew (that would swallow
  // a click on them); a row holding an open question is kept while it is
  // scrolled away. draw(item) makes an item's row, key(item) names it.
  var MARGIN_ROWS = 20;
  function windowed(list, draw, key) {
    var items = [], height = 0, first = -1, last = -1, nodes = new Map(), queued = false;
    list.classList.add('windowed');
    function paint(fresh) {
      var h = height || 52;
      var top = list.getBoundingClientRect().top;  // where the first row would be
      var from = Math.min(items.length, Math.max(0, Math.floor(-top / h) - MARGIN_ROWS));
      var to = Math.min(items.length, Math.max(from, Math.ceil((window.innerHeight - top) / h) + MARGIN_ROWS));
      if (!fresh && from === first && to === last) return;
      first = from;
      last = to;
      var kept = new Map(), rows = [];
      for (var i = from; i < to; i++) {
        var k = key(items[i]);
        var n = (!fresh && nodes.get(k)) || draw(items[i]);
        kept.set(k, n);
        rows.push(n);
      }
      if (!fresh) nodes.forEach(function (n, k) { if (!kept.has(k) && n.querySelector('.asking')) kept.set(k, n); });
      nodes = kept;
      var same = list.children.length === rows.length && rows.every(function (n, j) { return list.children[j] === n; });
      if (!same) list.replaceChildren.apply(list, rows);
      list.style.paddingTop = from * h + 'px';
      list.style.paddingBottom = (items.length - to) * h + 'px';
      if (!height && rows.length) {
        height = rows[0].getBoundingClientRect().height || h;
        if (height !== h) { first = -1; paint(false); }
      }
    }
    function later() {
      if (queued) return;
      queued = true;
      requestAnimationFrame(function () { queued = false; paint(false); });
    }
    window.addEventListener('scroll', later, { passive: true });
    window.addEventListener('resize', later);
    return {
      // New items: the rows in view are drawn from them at once.
      set: function (next) { items = next; paint(true); },
      // The same items, their rows in view drawn again (a new language, say).
      redraw: function () { paint(true); }
    };
  }
  function time(ms) { return ms ? new Date(ms).toLocaleString(lang === 'zh' ? 'zh-CN' : 'en') : ''; }
  function bytes(n) {
    if (n === null || n === undefined) return '?';
    var units = ['B', 'KB', 'MB', 'GB'];
    var i = 0;
    while (n >= 1024 && i < units.length - 1) { n /= 1024; i++; }
    return (i ? n.toFixed(1) : n) + ' ' + units[i];
  }

  function readAppearance() {
    return call('app.getAppearancePreference').then(function (v) {
      var pref = word(v, 'preference');
      document.documentElement.setAttribute('data-pref', pref);
      applyTheme(pref);
    }, function () { applyTheme('auto'); });
  }
  applyTheme('auto');
  setLanguage(null);
  // The host tells every page of its appearance through the colour scheme it
  // gives the page; a change (made on the Settings page, say) is read again.
  window.matchMedia('(prefers-color-scheme: dark)').addEventListener('change', readAppearance);
  var ready = Promise.all([
    readAppearance(),
    call('app.getDisplayLanguagePreference').then(function (v) {
      // A language the host pushed meanwhile is newer than this answer.
      if (!pushed) setLanguage(word(v, 'language') || word(v, 'effective'));
    }, function () {})
  ]);

  window.OrvanePages = {
    call: call, t: t, el: el, ready: ready, showError: showError, siteIcon: siteIcon, time: time, bytes: bytes,
    applyTheme: applyTheme, setLanguage: setLanguage, translate: translate, onLanguage: onLanguage,
    ask: ask, confirmHere: confirmHere, windowed: windowed, asking: function () { return open > 0; },
    lang: function () { return lang; }
  };
  document.addEventListener('DOMContentLoaded', translate);
})();
