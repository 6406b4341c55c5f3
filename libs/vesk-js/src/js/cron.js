(function (internals) {
  'use strict';
  const check = internals.cronCheck;
  const nextRun = internals.cronNext;
  const now = internals.cronNow;
  const arm = internals.cronArm;
  const disarm = internals.cronDisarm;
  const checkEvery = internals.cronCheckMs;
  const report = internals.report;
  const jobs = new WeakMap();

  class CronJob {
    constructor() { throw new TypeError('Illegal constructor'); }
    stop() {
      const job = jobs.get(this);
      if (!job) throw new TypeError('Illegal invocation');
      job.stopped = true;
      job.callback = null;
      if (job.timer) disarm(job.timer);
      job.timer = 0;
    }
  }
  Object.defineProperty(CronJob.prototype, Symbol.toStringTag, { value: 'CronJob', configurable: true });

  const wait = (job) => {
    const delay = Math.min(Math.max(job.due - now(), 0), checkEvery);
    job.timer = arm(delay, () => tick(job));
  };
  const schedule = (job, after) => {
    job.due = nextRun(job.expression, after);
    if (job.due === null) {
      job.stopped = true;
      job.callback = null;
      return;
    }
    wait(job);
  };
  const tick = (job) => {
    job.timer = 0;
    if (job.stopped) return;
    const time = now();
    if (time < job.due) return wait(job);
    try {
      job.callback.call(undefined);
    } catch (error) {
      report(error);
    }
    // Runs missed while the loop was busy or asleep are not made up.
    if (!job.stopped) schedule(job, Math.max(time, job.due));
  };

  internals.defineGlobal('cron', function cron(expression, callback) {
    if (arguments.length < 2)
      throw new TypeError(`cron: 2 arguments required, but only ${arguments.length} present.`);
    if (typeof callback !== 'function') throw new TypeError('cron: callback must be a function');
    expression = String(expression);
    check(expression);
    const handle = Object.create(CronJob.prototype);
    const job = { expression, callback, due: 0, timer: 0, stopped: false };
    jobs.set(handle, job);
    schedule(job, now());
    return handle;
  });
})