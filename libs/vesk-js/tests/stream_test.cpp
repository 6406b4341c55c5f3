/*
 * Runs short async script bodies against the stream classes and compares the text each returns
 * with an expected string. SetUp enables the stream module and puts the helpers later, tick and
 * settled on globalThis; the bodies use them to hold a sink's write open, to let pending work run
 * and to turn a promise's outcome into text. Tables of cases go through run_cases, one body after
 * the other in the same context, so a change to a global or a prototype is seen by the bodies that
 * follow. TearDown turns each line left on the console into a failure, so a body has to handle the
 * rejections it provokes.
 */
#include "state.h"
#include "support.h"

namespace vesk::testing {
namespace {

class StreamTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        // Names stream alone, yet the scripts below also use setTimeout, AbortController,
        // TextEncoder and others: those come in through the module's dependencies. tick itself
        // rests on setTimeout.
        enable({"stream"});
        // Shared by the scripts below: a promise with its settle functions, a
        // turn of the loop (every pending job runs first), and a promise's
        // outcome as text.
        eval("globalThis.later = () => { let resolve, reject; const promise = new Promise((a, b) => { resolve = a; reject = b; });"
             "  return { promise, resolve, reject }; };"
             "globalThis.tick = () => new Promise((r) => setTimeout(r, 0));"
             "globalThis.settled = (p) => p.then((v) => 'ok ' + v, (e) => 'rejected ' + (e && e.name ? e.name + ': ' + e.message : e));");
    }
    // Nothing a test does leaves an unhandled rejection or error behind.
    void TearDown() override {
        // ADD_FAILURE records the line and goes on, so the reported lines all show up and the base
        // class still gets its TearDown. In practice a body that lets a promise reject without a
        // handler fails here, even if the text it returned was right.
        for (const auto& line : console_lines()) ADD_FAILURE() << "reported: " << line.message();
        RuntimeTest::TearDown();
    }
    // body is the inside of an async function: it may await and ends with a return, whose value is
    // compared as text with expected.
    struct Case {
        const char* name;
        const char* body;
        const char* expected;
    };
    // Cases run in table order and a failed one does not stop the rest. What a body declares stays
    // local to it, so several cases can use names such as rs or reader, but what it changes on
    // globalThis or on a prototype remains for the next ones.
    void run_cases(std::span<const Case> cases) {
        for (const auto& c : cases) EXPECT_EQ(run_async(c.body), c.expected) << c.name;
    }
};

TEST_F(StreamTest, GlobalsAndConstruction) {
    // The first case returns the names that fail its filter, so the empty string is the pass: each
    // global must be a function whose prototype carries its own name as tag. In "bad arguments"
    // the results match the tries by position, and 'ok' would mark one that did not throw. The
    // RangeErrors there belong to the negative high-water mark, the size function on a byte
    // stream, and the type fields given to a sink and a transformer. The last case shows that
    // start runs inside the constructor, so its error reaches the caller of new.
    const Case cases[] = {
        {"globals",
         "return ['ReadableStream', 'ReadableStreamDefaultReader', 'ReadableStreamBYOBReader', 'ReadableStreamBYOBRequest',"
         " 'ReadableStreamDefaultController', 'ReadableByteStreamController', 'WritableStream', 'WritableStreamDefaultWriter',"
         " 'WritableStreamDefaultController', 'TransformStream', 'TransformStreamDefaultController',"
         " 'ByteLengthQueuingStrategy', 'CountQueuingStrategy', 'TextEncoderStream', 'TextDecoderStream']"
         ".filter((n) => typeof globalThis[n] !== 'function' || Object.prototype.toString.call(globalThis[n].prototype) !== `[object ${n}]`).join()",
         ""},
        {"controllers are not constructible",
         "return [ReadableStreamDefaultController, ReadableByteStreamController, WritableStreamDefaultController,"
         " TransformStreamDefaultController, ReadableStreamBYOBRequest].map((C) => { try { new C(); return 'made'; } catch (e) { return e.name; } }).join()",
         "TypeError,TypeError,TypeError,TypeError,TypeError"},
        {"bad arguments",
         "const tries = [() => new ReadableStream({type: 'other'}), () => new ReadableStream({}, {highWaterMark: -1}),"
         " () => new ReadableStream({type: 'bytes'}, {size: () => 1}), () => new ReadableStream({pull: 3}),"
         " () => new WritableStream({type: 'x'}), () => new TransformStream({readableType: 'bytes'}),"
         " () => new CountQueuingStrategy(), () => new ReadableStream({type: 'bytes', autoAllocateChunkSize: 0}),"
         " () => new ReadableStream().getReader({mode: 'x'}), () => new ReadableStream().getReader({mode: 'byob'}),"
         " () => ReadableStream.prototype.tee.call({})];"
         "return tries.map((f) => { try { f(); return 'ok'; } catch (e) { return e.name; } }).join()",
         "TypeError,RangeError,RangeError,TypeError,RangeError,RangeError,TypeError,TypeError,TypeError,TypeError,TypeError"},
        {"strategies",
         "const b = new ByteLengthQueuingStrategy({highWaterMark: 16}); const c = new CountQueuingStrategy({highWaterMark: 2});"
         "return [b.highWaterMark, b.size(new Uint8Array(5)), c.highWaterMark, c.size('x'), b.size === new ByteLengthQueuingStrategy({highWaterMark: 1}).size].join()",
         "16,5,2,1,true"},
        {"start throwing throws from the constructor",
         "try { new ReadableStream({start() { throw new Error('boom'); }}); } catch (e) { return e.message; }", "boom"},
    };
    run_cases(cases);
}

// A stream without a reader pulls until its queue holds the high-water
// mark, and desiredSize follows the queue.
TEST_F(StreamTest, ReadableBackpressure) {
    // Each chunk is one character longer than the one before, so its length tells which pull made
    // it. pull is called while desiredSize is above 0, whether or not the next chunk fits, which
    // is how the queue can pass its mark: after the fourth pull it holds 2 + 3 + 4 = 9, and 6 - 9
    // gives -3. close() lets the queued chunks be read first, hence 2+3+4, and desiredSize of the
    // closed stream is 0.
    EXPECT_EQ(run_async("let pulls = 0; let controller;"
                  "const rs = new ReadableStream({start(c) { controller = c; }, pull(c) { pulls++; c.enqueue('x'.repeat(pulls)); }},"
                  "  {highWaterMark: 6, size: (chunk) => chunk.length});"
                  "await tick(); const before = [pulls, controller.desiredSize];"
                  "const reader = rs.getReader(); const first = await reader.read(); await tick();"
                  "const after = [first.value, pulls, controller.desiredSize];"
                  "controller.close(); const rest = []; for (;;) { const r = await reader.read(); if (r.done) break; rest.push(r.value.length); }"
                  "return [before.join(':'), after.join(':'), rest.join('+'), controller.desiredSize].join(' ')"),
              // 1+2+3 = 6 fills it; reading 'x' leaves 5, so one more pull (4) overfills to 9.
              "3:0 x:4:-3 2+3+4 0");
}

// The must-show: a slow sink never has more than the high-water mark queued;
// desiredSize and ready follow the standard.
TEST_F(StreamTest, WritableBackpressure) {
    // Each chunk counts 1 against a mark of 3, so the five writes take desiredSize from 2 down to
    // -2. The sink gets one chunk at a time, and that chunk still counts until its promise
    // resolves, hence sink1 and no change after the first tick. ready is read after the writes,
    // when it is a pending promise; it resolves once desiredSize is above 0 again, which is at the
    // third resolved write: -1, 0, then 1r. Awaiting the writes in the for loop would hang, as
    // nothing resolves them there.
    EXPECT_EQ(run_async("const pending = []; let inSink = 0;"
                  "const ws = new WritableStream({write(chunk) { inSink++; const d = later(); pending.push(d); return d.promise; }},"
                  "  new CountQueuingStrategy({highWaterMark: 3}));"
                  "const w = ws.getWriter(); await tick();"
                  "const log = []; let readyResolved = false;"
                  "for (let i = 0; i < 5; i++) { w.write(i); log.push(w.desiredSize); }"
                  "w.ready.then(() => { readyResolved = true; });"
                  "await tick(); log.push('sink' + inSink, readyResolved);"
                  "while (pending.length) { pending.shift().resolve(); await tick(); log.push(w.desiredSize + (readyResolved ? 'r' : '')); }"
                  "await w.close(); return log.join()"),
              "2,1,0,-1,-2,sink1,false,-1,0,1r,2r,3r");
    // Through a pipe from an endless source: what the pipe holds between the
    // source and the sink stays within both high-water marks.
    EXPECT_EQ(run_async("let produced = 0, consumed = 0, worst = 0; const gate = [];"
                  "const rs = new ReadableStream({pull(c) { c.enqueue(new Uint8Array(10)); produced++; }},"
                  "  new ByteLengthQueuingStrategy({highWaterMark: 20}));"
                  "const ws = new WritableStream({write() { const d = later(); gate.push(d); return d.promise.then(() => { consumed++; }); }},"
                  "  new ByteLengthQueuingStrategy({highWaterMark: 30}));"
                  "const ac = new AbortController(); const piped = rs.pipeTo(ws, {signal: ac.signal});"
                  "for (let i = 0; i < 50; i++) { await tick(); worst = Math.max(worst, produced - consumed); if (gate.length) gate.shift().resolve(); }"
                  "ac.abort('enough'); let result; settled(piped).then((r) => { result = r; });"
                  "while (result === undefined) { gate.splice(0).forEach((d) => d.resolve()); await tick(); }"
                  "return [consumed > 40, worst, result].join()"),
              // 2 chunks in the readable's queue and 3 in the writable's (the
              // one being written included): both high-water marks, no more.
              "true,5,rejected enough");
}

// tee() locks the source for good and feeds both branches from one reader. The branches share what
// they read but not their pace, their cancellation or, for byte streams, their memory, and the
// cases take these one by one.
TEST_F(StreamTest, Tee) {
    // In the first case b1 is read to its end before b2 is touched, so the chunks have to wait in
    // b2's queue. In the second, the promise of the first cancel stays pending until the other
    // branch is cancelled too; awaiting c1 before starting c2 would hang. The source's cancel is
    // not called at the halfway point, hence 'none', and then gets both reasons in one array. In
    // the byte case a 9 is written into b1's chunk, and b2 must still read 123.
    const Case cases[] = {
        {"both branches get every chunk, reading at their own pace",
         "const rs = new ReadableStream({start(c) { ['a', 'b', 'c'].forEach((x) => c.enqueue(x)); c.close(); }});"
         "const [b1, b2] = rs.tee(); const all = async (s) => { const out = []; for await (const x of s) out.push(x); return out.join(''); };"
         "const first = await all(b1); const second = await all(b2); return [first, second, rs.locked].join()",
         "abc,abc,true"},
        {"cancel of one branch leaves the source; both cancel it with both reasons",
         "let reason = 'none'; const rs = new ReadableStream({pull(c) { c.enqueue(1); }, cancel(r) { reason = r; }});"
         "const [b1, b2] = rs.tee(); const c1 = settled(b1.cancel('one')); await tick(); const mid = String(reason);"
         "const reader2 = b2.getReader(); const r = await reader2.read(); const c2 = settled(reader2.cancel('two'));"
         "return [mid, r.value, await c1, await c2, JSON.stringify(reason)].join()",
         "none,1,ok undefined,ok undefined,[\"one\",\"two\"]"},
        {"an error reaches both branches",
         "let ctl; const rs = new ReadableStream({start(c) { ctl = c; }}); const [b1, b2] = rs.tee();"
         "const r1 = settled(b1.getReader().read()); const r2 = b2.getReader(); ctl.error(new TypeError('bad'));"
         "return [await r1, await settled(r2.closed)].join()",
         "rejected TypeError: bad,rejected TypeError: bad"},
        {"byte streams tee into byte streams with their own bytes",
         "const rs = new ReadableStream({type: 'bytes', start(c) { c.enqueue(new Uint8Array([1, 2, 3])); c.close(); }});"
         "const [b1, b2] = rs.tee(); const r1 = b1.getReader({mode: 'byob'}); const a = await r1.read(new Uint8Array(8));"
         "a.value[0] = 9; const b = await b2.getReader().read();"
         "return [a.value.join(''), b.value.join(''), (await r1.read(new Uint8Array(1))).done].join()",
         "923,123,true"},
        {"a branch's BYOB read reads the source into its buffer; the other branch gets a copy",
         "let byob = 0; const rs = new ReadableStream({type: 'bytes', pull(c) { const r = c.byobRequest;"
         "  if (r) { byob++; r.view[0] = 42; r.respond(1); } else { c.enqueue(new Uint8Array([7])); } }});"
         "const [b1, b2] = rs.tee(); const r1 = b1.getReader({mode: 'byob'}); const r2 = b2.getReader();"
         "const a = await r1.read(new Uint8Array(4)); const b = await r2.read(); const c = await r2.read(); const d = await r1.read(new Uint8Array(4));"
         "return [a.value.join(), b.value.join(), c.value.join(), d.value.join(), byob].join(' ')",
         "42 42 7 7 1"},
    };
    // The last case runs like this: r1's BYOB read makes pull see a byobRequest, so 42 is written
    // straight into that buffer and byob becomes 1. r2's first read gets a copy of the 42. Its
    // second read finds its queue empty and pulls without a byobRequest, so the source enqueues 7,
    // and r1's next read gets that 7 from its own queue. byob is still 1 at the end.
    run_cases(cases);
}

// pipeCase puts 'a' into the source, starts the pipe and waits one tick, so that the chunk has
// reached the sink before act sets off the event under test. The text it returns is the pipe's
// outcome, the calls on source and sink in the order they came, and last whether the source and
// the sink are still locked.
TEST_F(StreamTest, PipeErrorsAndCancellation) {
    // Each case pipes a source into a sink and reports the pipe's result,
    // then what the source and sink saw.
    eval("globalThis.pipeCase = async (setup) => {"
         "  const seen = []; let src, dst;"
         "  const rs = new ReadableStream({start(c) { src = c; c.enqueue('a'); }, cancel(r) { seen.push('cancel:' + r); }});"
         "  const ws = new WritableStream({start(c) { dst = c; }, write(ch) { seen.push('write:' + ch); },"
         "    close() { seen.push('close'); }, abort(r) { seen.push('abort:' + r); }});"
         "  const ac = new AbortController();"
         "  const result = settled(setup.pipe(rs, ws, ac.signal)); await tick();"
         "  setup.act({src, dst, ac, rs, ws}); const out = await result;"
         "  return [out, ...seen, rs.locked, ws.locked].join(' ');"
         "};");
    // Each prevent option takes away the one call it names, close, abort or cancel, and leaves the
    // pipe's own outcome as it was. Where the pipe is refused or ended at its start, as with an
    // aborted signal or a closing destination, there is no write:a. The closing false false means
    // that the pipe gave back both locks, however it ended.
    const Case cases[] = {
        {"source closes: sink closed", "return pipeCase({pipe: (r, w) => r.pipeTo(w), act: (s) => s.src.close()})",
         "ok undefined write:a close false false"},
        {"source closes, preventClose", "return pipeCase({pipe: (r, w) => r.pipeTo(w, {preventClose: true}), act: (s) => s.src.close()})",
         "ok undefined write:a false false"},
        {"source errors: sink aborted", "return pipeCase({pipe: (r, w) => r.pipeTo(w), act: (s) => s.src.error('E')})",
         "rejected E write:a abort:E false false"},
        {"source errors, preventAbort", "return pipeCase({pipe: (r, w) => r.pipeTo(w, {preventAbort: true}), act: (s) => s.src.error('E')})",
         "rejected E write:a false false"},
        {"sink errors: source cancelled", "return pipeCase({pipe: (r, w) => r.pipeTo(w), act: (s) => s.dst.error('F')})",
         "rejected F write:a cancel:F false false"},
        {"sink errors, preventCancel", "return pipeCase({pipe: (r, w) => r.pipeTo(w, {preventCancel: true}), act: (s) => s.dst.error('F')})",
         "rejected F write:a false false"},
        {"signal aborts both", "return pipeCase({pipe: (r, w, signal) => r.pipeTo(w, {signal}), act: (s) => s.ac.abort('stop')})",
         "rejected stop write:a abort:stop cancel:stop false false"},
        {"already aborted signal", "return pipeCase({pipe: (r, w) => r.pipeTo(w, {signal: AbortSignal.abort('early')}), act: () => {}})",
         "rejected early abort:early cancel:early false false"},
        {"destination already closing: source cancelled",
         "return pipeCase({pipe: (r, w) => { w.close(); return r.pipeTo(w); }, act: () => {}})",
         "rejected TypeError: The destination stream closed before all data could be piped to it. "
         "cancel:TypeError: The destination stream closed before all data could be piped to it. close false false"},
        {"source already errored: sink aborted",
         "return pipeCase({pipe: (r, w) => { const t = new TransformStream(); t.writable.abort('gone');"
         " return t.readable.pipeTo(w); }, act: () => {}})",
         "rejected gone abort:gone false false"},
        {"locked source rejects", "return pipeCase({pipe: (r, w) => { r.getReader(); return r.pipeTo(w); }, act: () => {}})",
         "rejected TypeError: Cannot pipe a stream locked to a reader. true false"},
    };
    // Two rows read differently from the rest. "source already errored" pipes from the readable
    // side of a transform whose writable side was aborted, so the source made by pipeCase takes no
    // part and is simply unlocked. In "locked source rejects" the reader was taken by the case
    // itself, so the source stays locked and neither end hears of the failed pipe.
    run_cases(cases);
}

// Shows that what happens on one side of a transform reaches the other: chunks and the end go
// downstream, errors and cancels go back up to the source that feeds the pipe.
TEST_F(StreamTest, PipeThroughPropagates) {
    // flush runs after the last chunk, which puts the '!' at the end. The other three sources
    // enqueue on each pull and do not close by themselves, so a cancel is the one way they learn
    // that nobody wants more. That cancel travels back over the pipe in steps of its own and may
    // arrive after the reader has its answer, so the bodies wait a tick or two before they look at
    // cancelled. In the terminate case the chunk enqueued just before it is still delivered.
    const Case cases[] = {
        {"chunks flow through a transform and flush",
         "const rs = ReadableStream.from(['a', 'b']);"
         "const up = new TransformStream({transform(ch, c) { c.enqueue(ch.toUpperCase()); }, flush(c) { c.enqueue('!'); }});"
         "const out = []; for await (const x of rs.pipeThrough(up)) out.push(x); return out.join('')",
         "AB!"},
        {"a throwing transform errors the readable side and cancels the source",
         "let cancelled; const rs = new ReadableStream({pull(c) { c.enqueue(1); }, cancel(r) { cancelled = r.message; }});"
         "const bad = new TransformStream({transform() { throw new RangeError('nope'); }});"
         "const read = await settled(rs.pipeThrough(bad).getReader().read()); await tick();"
         "return [read, cancelled].join()",
         "rejected RangeError: nope,nope"},
        {"cancelling the output cancels the source through the transform",
         "let cancelled; let transformCancel; const rs = new ReadableStream({pull(c) { c.enqueue(1); }, cancel(r) { cancelled = r; }});"
         "const t = new TransformStream({cancel(r) { transformCancel = r; }});"
         "const out = rs.pipeThrough(t); await out.getReader().cancel('done'); await tick(); await tick();"
         "return [transformCancel, cancelled].join()",
         "done,done"},
        {"terminate closes the readable side and cancels upstream",
         "let cancelled = 'no'; const rs = new ReadableStream({pull(c) { c.enqueue(1); }, cancel(r) { cancelled = r.name; }});"
         "const t = new TransformStream({transform(ch, c) { c.enqueue(ch); c.terminate(); }});"
         "const out = []; for await (const x of rs.pipeThrough(t)) out.push(x); await tick(); return [out.join(), cancelled].join()",
         "1,TypeError"},
    };
    run_cases(cases);
}

// Transform back-pressure: with nobody reading, writes wait once the
// readable side is full.
TEST_F(StreamTest, TransformBackpressure) {
    // The writes are not awaited, because the third would wait for a reader that does not come
    // until later. In the end 4 of the 6 chunks have been transformed and 2 still count on the
    // writable side, whose mark is 1 when no strategy is given: 1 - 2 = -1. Those two writes stay
    // pending and do not reject, so TearDown has nothing to report.
    EXPECT_EQ(run_async("let transformed = 0; const t = new TransformStream({transform(ch, c) { transformed++; c.enqueue(ch); }},"
                  "  undefined, {highWaterMark: 2});"
                  "const w = t.writable.getWriter(); for (let i = 0; i < 6; i++) w.write(i); await tick(); await tick();"
                  "const held = transformed; const r = t.readable.getReader(); await r.read(); await r.read(); await tick(); await tick();"
                  "return [held, transformed, w.desiredSize].join()"),
              // The readable side holds its high-water mark (2); each read lets one
              // more chunk through; the writable side queues the rest.
              "2,4,-1");
}

// A for await loop takes a reader when it starts and calls the iterator's return when it is left
// early. These cases check what that does to the source and whether the lock is given back.
TEST_F(StreamTest, AsyncIteration) {
    // reason starts as 'none' so that a cancel with undefined can be told from no cancel at all.
    // break and a throw in the loop body look the same to the source: both cancel it with
    // undefined, and the thrown error is not passed on. With preventCancel just the lock is
    // released, and a new reader goes on to read a 1. In "next calls are queued in order" four
    // calls are made without waiting; the two values go to the first two and the others get done.
    const Case cases[] = {
        {"early break cancels the source and releases the lock",
         "let reason = 'none'; const rs = new ReadableStream({pull(c) { c.enqueue(1); }, cancel(r) { reason = r; }});"
         "for await (const x of rs) break; return [String(reason), rs.locked].join()",
         "undefined,false"},
        {"preventCancel leaves the source readable",
         "let cancelled = false; const rs = new ReadableStream({pull(c) { c.enqueue(1); }, cancel() { cancelled = true; }});"
         "for await (const x of rs.values({preventCancel: true})) break;"
         "return [cancelled, rs.locked, (await rs.getReader().read()).value].join()",
         "false,false,1"},
        {"a throw in the loop body cancels with undefined",
         "let reason = 'none'; const rs = new ReadableStream({pull(c) { c.enqueue(1); }, cancel(r) { reason = r; }});"
         "try { for await (const x of rs) throw new Error('x'); } catch (e) {} return [String(reason), rs.locked].join()",
         "undefined,false"},
        {"a stream error rejects the loop",
         "const rs = new ReadableStream({start(c) { c.enqueue(1); c.error(new TypeError('t')); }});"
         "try { for await (const x of rs) {} } catch (e) { return [e.message, rs.locked].join(); }",
         "t,false"},
        {"next calls are queued in order",
         "const rs = ReadableStream.from((async function* () { yield 1; yield 2; })()); const it = rs[Symbol.asyncIterator]();"
         "const all = await Promise.all([it.next(), it.next(), it.next(), it.next()]);"
         "return all.map((r) => r.done ? 'done' : r.value).join()",
         "1,2,done,done"},
        {"a locked stream cannot be iterated",
         "const rs = new ReadableStream(); rs.getReader(); try { rs.values(); } catch (e) { return e.name; }", "TypeError"},
    };
    run_cases(cases);
}

// A byte stream moves buffers instead of copying them: a buffer given to a read or an enqueue is
// detached, and the bytes come back in a new view on the same memory. Several cases check lengths
// for this reason, where 0 means that the caller's old view has lost its buffer.
TEST_F(StreamTest, ByteStreams) {
    // In the first case 2 of 4 bytes are filled, so the value has length 2 in a buffer of 4, while
    // buf itself drops to 0. With min: 3 the read stays open over three pulls of one byte, though
    // there is room for 5. In the Uint16 case the bytes 1, 0 make the element 1 on a little-endian
    // machine; the third byte is half an element and stays queued, and as the stream is closed no
    // second half can come, so the next read is rejected.
    const Case cases[] = {
        {"BYOB reads fill the caller's buffer through byobRequest",
         "const rs = new ReadableStream({type: 'bytes', pull(c) { const v = c.byobRequest.view; v[0] = 7; v[1] = 8; c.byobRequest.respond(2); }});"
         "const reader = rs.getReader({mode: 'byob'}); const buf = new Uint8Array(4); const r = await reader.read(buf);"
         "return [r.value.join(''), r.value.byteLength, r.value.buffer.byteLength, buf.byteLength].join()",
         "78,2,4,0"},
        {"min waits for enough bytes across enqueues",
         "let n = 0; const rs = new ReadableStream({type: 'bytes', pull(c) { c.enqueue(new Uint8Array([++n])); }});"
         "const r = await rs.getReader({mode: 'byob'}).read(new Uint8Array(5), {min: 3}); return r.value.join('')",
         "123"},
        {"elements are never split: a partial element waits in the queue",
         "const rs = new ReadableStream({type: 'bytes', start(c) { c.enqueue(new Uint8Array([1, 0, 2])); c.close(); }});"
         "const reader = rs.getReader({mode: 'byob'}); const a = await reader.read(new Uint16Array(4));"
         "const b = await settled(reader.read(new Uint16Array(1)));"
         "return [a.value.constructor.name, a.value.length, a.value[0], b].join()",
         "Uint16Array,1,1,rejected TypeError: Insufficient bytes to fill elements in the given buffer."},
        {"default readers on byte streams get Uint8Array chunks; autoAllocateChunkSize gives them a byobRequest",
         "const rs = new ReadableStream({type: 'bytes', autoAllocateChunkSize: 16,"
         "  pull(c) { const v = c.byobRequest.view; v.set([4, 5]); c.byobRequest.respond(2); }});"
         "const r = await rs.getReader().read(); return [r.value.constructor.name, r.value.join(''), r.value.buffer.byteLength].join()",
         "Uint8Array,45,16"},
        {"enqueue transfers the chunk's buffer",
         "const chunk = new Uint8Array([1, 2]); let ctl; const rs = new ReadableStream({type: 'bytes', start(c) { ctl = c; }});"
         "ctl.enqueue(chunk); const r = await rs.getReader().read(); return [chunk.byteLength, r.value.join('')].join()",
         "0,12"},
        {"shared memory is refused",
         "if (typeof SharedArrayBuffer !== 'function') return 'TypeError';"
         "let ctl; new ReadableStream({type: 'bytes', start(c) { ctl = c; }});"
         "try { ctl.enqueue(new Uint8Array(new SharedArrayBuffer(2))); } catch (e) { return e.name; }",
         "TypeError"},
        {"respond past the view is a RangeError; a closed stream ends BYOB reads with an empty view",
         "let err; const rs = new ReadableStream({type: 'bytes', pull(c) {"
         "  try { c.byobRequest.respond(9); } catch (e) { err = e.name; } c.close(); c.byobRequest.respond(0); }});"
         "const r = await rs.getReader({mode: 'byob'}).read(new Uint8Array(4)); return [err, r.done, r.value.byteLength].join()",
         "RangeError,true,0"},
        {"releasing a BYOB reader rejects its pending read",
         "const rs = new ReadableStream({type: 'bytes'}); const reader = rs.getReader({mode: 'byob'});"
         "const p = settled(reader.read(new Uint8Array(2))); reader.releaseLock(); return [await p, rs.locked].join()",
         "rejected TypeError: The reader was released.,false"},
    };
    // Some details of the table: with autoAllocateChunkSize the stream supplies the buffer, so a
    // default reader's 2 bytes lie in one of 16. The shared memory case returns the expected text
    // at once on an engine that has no SharedArrayBuffer. respond(9) is past the 4-byte view and
    // throws without using up the request. After close() the pending BYOB read is still open, and
    // respond(0) is what settles it, with done and an empty view.
    run_cases(cases);
}

// The sinks here settle their writes late, never or with an error, to pin the order in which
// queued writes, close, abort and the writer's promises come to their end.
TEST_F(StreamTest, WritableLifecycle) {
    // In the abort case the first write is inside the sink and ends by listening to the
    // controller's signal; the second is still queued and is rejected without reaching the sink.
    // The sink's own abort waits for the write in progress, so signalled is set by the signal
    // first and then gets ' sink:why' added. In "a write that fails" the expected text ends in a
    // comma because desiredSize of an errored stream is null, which join writes as nothing.
    const Case cases[] = {
        {"close waits for queued writes and resolves closed",
         "const seen = []; const ws = new WritableStream({async write(c) { await tick(); seen.push(c); }, close() { seen.push('closed'); }});"
         "const w = ws.getWriter(); w.write(1); w.write(2); await w.close(); await w.closed; return seen.join()",
         "1,2,closed"},
        {"abort rejects queued writes and signals the controller",
         "let signalled; const ws = new WritableStream({start(c) { c.signal.addEventListener('abort', () => { signalled = c.signal.reason; }); },"
         "  write(chunk, c) { return new Promise((resolve, reject) => c.signal.addEventListener('abort', () => reject(c.signal.reason))); },"
         "  abort(r) { signalled += ' sink:' + r; }});"
         "const w = ws.getWriter(); const first = settled(w.write(1)); const second = settled(w.write(2)); await tick();"
         "const aborted = settled(w.abort('why'));"
         "return [await first, await second, await aborted, await settled(w.closed), signalled].join()",
         "rejected why,rejected why,ok undefined,rejected why,why sink:why"},
        {"a signal first read after the abort is already aborted",
         "let ctl; const ws = new WritableStream({start(c) { ctl = c; }}); await tick(); await ws.abort('late');"
         "return [ctl.signal.aborted, ctl.signal.reason].join()",
         "true,late"},
        {"a write that fails errors the stream",
         "const ws = new WritableStream({write() { throw new RangeError('full'); }}); const w = ws.getWriter();"
         "const a = await settled(w.write(1)); return [a, await settled(w.write(2)), await settled(w.ready), w.desiredSize].join()",
         "rejected RangeError: full,rejected RangeError: full,rejected RangeError: full,"},
        {"a size function that throws errors the stream",
         "const ws = new WritableStream({}, {size() { throw new Error('size'); }}); const w = ws.getWriter();"
         "return [await settled(w.write(1)), await settled(w.closed)].join()",
         "rejected Error: size,rejected Error: size"},
        {"locked streams refuse close and abort; a released writer refuses writes",
         "const ws = new WritableStream(); const w = ws.getWriter(); const a = await settled(ws.close()); const b = await settled(ws.abort());"
         "w.releaseLock(); return [a, b, await settled(w.write(1)), ws.locked].join(' | ')",
         "rejected TypeError: Cannot close a stream locked to a writer. | rejected TypeError: Cannot abort a stream locked to a writer. | "
         "rejected TypeError: The writer was released. | false"},
    };
    // "a signal first read after the abort" touches ctl.signal for the first time when the abort
    // is over, so the state and the reason have to be there even if nobody looked at the signal
    // before. In the locked case close and abort are refused on the stream itself, as they belong
    // to the writer while it holds the lock; after releaseLock the stream is free, but the old
    // writer can no longer write.
    run_cases(cases);
}

// Follows a default reader to its end by cancel, error, release and close, and checks that its
// pending promises settle instead of being left open.
TEST_F(StreamTest, ReadableLifecycle) {
    // The source's cancel waits a tick before it sets reason, so the 'r' in the result proves that
    // reader.cancel() waited for it; the chunk queued at the start is dropped, and the next read
    // is done. In the release case settled() is attached before releaseLock(), so both rejections
    // have a handler. The 'x' enqueued afterwards goes to the new reader and is not lost to the
    // old pending read. In the from() case cancel calls the generator's return, which runs its
    // finally block and sets returned.
    const Case cases[] = {
        {"cancel resolves once the source's cancel does and closes the reader",
         "let reason; const rs = new ReadableStream({start(c) { c.enqueue(1); }, async cancel(r) { await tick(); reason = r; }});"
         "const reader = rs.getReader(); await reader.cancel('r'); return [reason, (await reader.read()).done, await settled(reader.closed)].join()",
         "r,true,ok undefined"},
        {"a pull that rejects errors the stream",
         "const rs = new ReadableStream({pull() { return Promise.reject(new Error('p')); }});"
         "return await settled(rs.getReader().read())",
         "rejected Error: p"},
        {"releasing a reader rejects its pending reads and closed; a new reader can read",
         "let ctl; const rs = new ReadableStream({start(c) { ctl = c; }}); const r1 = rs.getReader();"
         "const p = settled(r1.read()); const closed = settled(r1.closed); r1.releaseLock(); ctl.enqueue('x');"
         "return [await p, await closed, (await rs.getReader().read()).value].join(' | ')",
         "rejected TypeError: The reader was released. | rejected TypeError: Releasing the reader: its closed promise is rejected. | x"},
        {"enqueue after close throws",
         "let ctl; new ReadableStream({start(c) { ctl = c; }}); ctl.close(); try { ctl.enqueue(1); } catch (e) { return e.name; }",
         "TypeError"},
        {"from() takes arrays and async iterables, and cancel calls return",
         "let returned = false; const gen = (async function* () { try { yield 1; yield 2; } finally { returned = true; } })();"
         "const rs = ReadableStream.from(gen); const reader = rs.getReader(); const first = await reader.read(); await reader.cancel();"
         "const arr = []; for await (const x of ReadableStream.from([3, 4])) arr.push(x);"
         "return [first.value, returned, arr.join('')].join()",
         "1,true,34"},
    };
    run_cases(cases);
}

// Characters are cut in the middle between chunks on purpose: the streams have to keep the open
// part until the next chunk, or until the close, where it becomes U+FFFD.
TEST_F(StreamTest, TextStreams) {
    // The encoder writes 61 for 'a' and holds back d83d; with de00 that makes one character, f0 9f
    // 98 80. The lone d800 finds no partner before the close and comes out as ef bf bd. The
    // decoder drops the BOM, gives h and holds c3 until a9 completes the é; e2 82 is still open at
    // the close. Doubled backslashes leave an escape to the script engine, while the single ones
    // in the expected strings are resolved by the C++ compiler.
    const Case cases[] = {
        {"encoder joins a surrogate pair split across chunks",
         "const s = new TextEncoderStream(); const w = s.writable.getWriter(); w.write('a\\ud83d'); w.write('\\ude00'); w.write('\\ud800'); w.close();"
         "const out = []; for await (const c of s.readable) out.push(Array.from(c).map((b) => b.toString(16)).join(' '));"
         "return [s.encoding, ...out].join('|')",
         "utf-8|61|f0 9f 98 80|ef bf bd"},
        {"decoder joins a character split across chunks and drops the BOM",
         "const s = new TextDecoderStream(); const w = s.writable.getWriter();"
         "[[0xef, 0xbb, 0xbf, 0x68, 0xc3], [0xa9], [0xe2, 0x82]].forEach((b) => w.write(new Uint8Array(b))); w.close();"
         "const out = []; for await (const c of s.readable) out.push(c); return JSON.stringify(out)",
         "[\"h\",\"\u00e9\",\"\ufffd\"]"},
        {"a fatal decoder errors the stream",
         "const s = new TextDecoderStream('utf-8', {fatal: true}); const w = s.writable.getWriter(); w.write(new Uint8Array([0xff])).catch(() => {});"
         "return [s.fatal, (await settled(s.readable.getReader().read())).split(':')[0]].join()",
         "true,rejected TypeError"},
        {"pipes bytes to text", "const bytes = new ReadableStream({start(c) { c.enqueue(new TextEncoder().encode('hi \\u00e9')); c.close(); }});"
         "let text = ''; for await (const t of bytes.pipeThrough(new TextDecoderStream())) text += t; return text",
         "hi \u00e9"},
    };
    // In the fatal case the write's own promise may reject too, so it gets an empty catch; without
    // it the rejection could count as unhandled and fail the test in TearDown. The text is cut at
    // the first colon, so the wording of the decoder's message is not pinned.
    run_cases(cases);
}

// The operations the http and compression modules use from the hidden helpers.
TEST_F(StreamTest, HelpersForOtherModules) {
    // Sets the context's internals object as a global, so that the bodies below can call its
    // helpers by name. Without it the cases would fail on an unknown name, so the test stops here.
    ASSERT_TRUE(context_.global().set("internals", context_.state().internals));
    // streamReadAll keeps its reader, so the stream is still locked after success and after
    // failure; a caller can't read the same body twice. With a limit of 10 and chunks of 4 bytes,
    // the third chunk brings the sum to 12 and goes over. The source is then cancelled with the
    // same kind of error the caller gets. streamIsReadable({}) shows that the check takes any
    // object and answers false without throwing.
    const Case cases[] = {
        {"read all joins the chunks and leaves the stream disturbed and locked",
         "const rs = ReadableStream.from([new Uint8Array([1, 2]), new Uint8Array([3])]);"
         "const before = internals.streamIsDisturbed(rs); const all = await internals.streamReadAll(rs);"
         "return [before, internals.streamIsDisturbed(rs), all.join(''), rs.locked, internals.streamIsReadable(rs), internals.streamIsReadable({})].join()",
         "false,true,123,true,true,false"},
        {"read all stops at the limit and cancels the source",
         "let reason; const rs = new ReadableStream({pull(c) { c.enqueue(new Uint8Array(4)); }, cancel(r) { reason = r.name; }});"
         "const r = await settled(internals.streamReadAll(rs, 10)); return [r, reason, rs.locked].join()",
         "rejected RangeError: The body is larger than 10 bytes.,RangeError,true"},
        {"read all refuses chunks that are not bytes",
         "return await settled(internals.streamReadAll(ReadableStream.from(['text'])))",
         "rejected TypeError: The stream gave a chunk that is not a Uint8Array."},
        {"the reader does not go through replaced prototype methods",
         "const rs = ReadableStream.from(['a']); ReadableStream.prototype.getReader = () => { throw new Error('patched'); };"
         "const r = internals.streamOpenReader(rs); const first = await r.read(); const locked = internals.streamIsLocked(rs); r.release();"
         "return [first.value, locked, internals.streamIsLocked(rs)].join()",
         "a,true,false"},
    };
    // The last case replaces getReader on the prototype and does not put it back. It has to stay
    // at the end of the table: a later body in this context that calls getReader would get the
    // 'patched' error.
    run_cases(cases);
}

// Streams, their readers and controllers are collected once unreachable:
// nothing the module keeps refers back to them.
TEST_F(StreamTest, FinishedStreamsAreCollected) {
    // Live objects a second run of the batch leaves over the first.
    const auto growth = [&](const char* batch) {
        // The first run is not measured. What the engine or the module makes once and then keeps
        // would look like a leak, so a whole run and a collection come before the baseline is
        // taken.
        EXPECT_EQ(run_async(batch), "done");
        runtime_->collect_garbage();
        // Signed, since the second run may leave fewer objects than the first, and the difference
        // of unsigned counts would then wrap to a huge number and fail the check.
        const auto baseline = static_cast<long>(runtime_->live_object_count());
        EXPECT_EQ(run_async(batch), "done");
        // Objects that refer to each other in a ring live on until a collection, so counting
        // without one would report garbage as growth. A batch makes 50 rounds and the bound is 40:
        // one object kept per round gives 50 and fails, while a few stray ones pass.
        runtime_->collect_garbage();
        return static_cast<long>(runtime_->live_object_count()) - baseline;
    };
    // Every stream of a batch, its reader and controller would leave dozens.
    EXPECT_LT(growth("for (let i = 0; i < 50; i++) {"
                     "  const [a, b] = ReadableStream.from([new Uint8Array([i])]).pipeThrough(new TransformStream()).tee();"
                     "  for await (const x of a) {} await b.cancel();"
                     "  const bytes = new ReadableStream({type: 'bytes', pull(c) { c.close(); c.byobRequest.respond(0); }});"
                     "  await bytes.getReader({mode: 'byob'}).read(new Uint8Array(1));"
                     "  const w = new WritableStream().getWriter(); await w.write(i); await w.close();"
                     "} return 'done';"),
              40);
    // Sinks that listen to their abort signal go too (the signal is a weak
    // key whose value is another's: collecting it once crashed the engine).
    EXPECT_LT(growth("for (let i = 0; i < 50; i++) {"
                     "  const s = new WritableStream({start(c) { c.signal.addEventListener('abort', () => {}); }}); await s.abort(i);"
                     "} return 'done';"),
              40);
    // The counts would not show damage that the collections did to the engine, so one more script
    // has to run to its end.
    EXPECT_EQ(run_async("return 'alive'"), "alive");
}

TEST_F(StreamTest, InstalledOnFirstUse) {
    // SetUp has already installed the stream module in the fixture's context, so a first use can
    // only be seen in a new one. The helpers later, tick and settled do not exist there, which is
    // why the check below does without them.
    context_.release();
    auto context = runtime_->new_context();
    ASSERT_TRUE(context);
    context_ = *context;
    ASSERT_TRUE(context_.enable_modules(std::array<std::string_view, 1>{"stream"}, ModuleLoading::OnFirstUse));
    // && gives its right side when the left one holds, so the pass is "function" and not "true"; a
    // missing AbortController would give "false". The left side shows that the modules stream
    // needs have their globals in place too, and new ReadableStream() then has to find the real
    // class at its first use.
    EXPECT_EQ(eval_string("typeof AbortController === 'function' && typeof new ReadableStream().getReader"), "function");
}

}  // namespace
}  // namespace vesk::testing
