// The Notes sample: notes written on its page, kept in the app's own storage
// (one entry per note under "note:<id>"), so that they are there again after
// a restart. Installed from the host's assets the first time it is opened,
// not started with the host.

__registerApp({
  onLaunch(options) {
    console.log('notes: onLaunch (scene ' + (options && options.scene) + ')');
  },
}, JSON.stringify(['onLaunch']));

const kPrefix = 'note:';

// Ids are the time of writing, zero-padded so that the store's ascending key
// order is the order the notes were written in.
function newId(notes) {
  let id = Date.now();
  const last = notes.length ? Number(notes[notes.length - 1].id) : 0;
  if (id <= last) id = last + 1;
  return String(id).padStart(15, '0');
}

function readNotes() {
  const store = ov.getStorage();
  return store.list(kPrefix).then((keys) => Promise.all(keys.map((key) => store.get(key).then((note) => ({
    id: key.slice(kPrefix.length),
    text: note && typeof note.text === 'string' ? note.text : String(note),
  })))));
}

// Shows what the store holds on `page`; gives the notes.
function show(page) {
  return readNotes().then((notes) => {
    page.setData({ notes, loaded: true });
    console.log('notes: ' + notes.length + ' kept: ' + JSON.stringify(notes.map((note) => note.text)));
    return notes;
  });
}

function cleaned(text) {
  return String(text === undefined || text === null ? '' : text).trim();
}

__registerPage('pages/index/index', {
  data: { notes: [], loaded: false },

  onLoad() {
    show(this).catch((e) => console.log('notes: reading the notes failed: ' + e.message));
  },

  // A new note with the given text; blank text writes nothing.
  add(text) {
    const body = cleaned(text);
    if (!body) return Promise.resolve(false);
    const id = newId(this.data.notes);
    return ov.getStorage().set(kPrefix + id, { text: body, written: Date.now() })
      .then(() => show(this)).then(() => id);
  },

  // Replaces the text of note `id`; a blank text deletes the note.
  save(request) {
    const id = cleaned(request && request.id);
    const body = cleaned(request && request.text);
    if (!id) return Promise.resolve(false);
    if (!body) return ov.getStorage().delete(kPrefix + id).then(() => show(this)).then(() => true);
    return ov.getStorage().set(kPrefix + id, { text: body, written: Date.now() })
      .then(() => show(this)).then(() => id);
  },

  remove(id) {
    return ov.getStorage().delete(kPrefix + cleaned(id)).then(() => show(this)).then(() => true);
  },
}, JSON.stringify({ handlers: ['onLoad', 'add', 'save', 'remove'] }));
