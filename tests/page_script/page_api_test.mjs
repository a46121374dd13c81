// The page script on its own, in a fresh script context with a stand-in for the native side:
// what it sends for each call, and how it turns replies and notices into Promises and channel
// values.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import test from 'node:test';
import vm from 'node:vm';

const script = readFileSync(process.env.PAGE_API_SCRIPT, 'utf8');

// A frame with the script installed; `sent` holds each call as the native side received it.
function frame({ refuse } = {}) {
  const context = vm.createContext({ setTimeout });
  vm.runInContext('var window = globalThis;', context);
  const sent = [];
  const receive = vm.runInContext(script, context)((id, body) => {
    if (refuse) return refuse;
    sent.push(JSON.parse(body));
    assert.equal(sent.at(-1).id, id);
    return undefined;
  });
  const reply = (call, value) => receive({ id: call.id, ok: true, value });
  const fail = (call, kind, message) => receive({ id: call.id, ok: false, error: { kind, message } });
  return { fw: context.window.__fw, window: context.window, sent, receive, reply, fail };
}

const tick = () => new Promise((resolve) => setImmediate(resolve));

test('invoke sends one envelope per call and settles with the reply', async () => {
  const f = frame();
  const a = f.fw.invoke('plugin:app|name');
  const b = f.fw.invoke('plugin:window|set_size', { label: 'main' });
  assert.deepEqual(f.sent.map(({ cmd, args }) => ({ cmd, args })), [
    { cmd: 'plugin:app|name', args: {} },
    { cmd: 'plugin:window|set_size', args: { label: 'main' } },
  ]);
  assert.notEqual(f.sent[0].id, f.sent[1].id);
  // Replies may come in any order; each settles its own call.
  f.fail(f.sent[1], 'not_allowed', 'Command plugin:window|set_size not allowed by ACL');
  f.reply(f.sent[0], 'Orvantine');
  assert.equal(await a, 'Orvantine');
  await assert.rejects(b, (e) => e instanceof f.window.Error && e.kind === 'not_allowed' &&
    e.message === 'Command plugin:window|set_size not allowed by ACL');
  // A stray or repeated reply changes nothing.
  f.reply(f.sent[0], 'again');
  f.receive({ id: 999, ok: true, value: 1 });
});

test('a call the native side or JSON refuses rejects at once', async () => {
  const refused = frame({ refuse: 'invalid message: it is 17 bytes long; the limit is 16 bytes' });
  await assert.rejects(refused.fw.invoke('plugin:app|name'), (e) =>
    e.kind === 'bad_arguments' && e.message.startsWith('invalid message: it is 17 bytes'));
  const f = frame();
  const cyclic = {};
  cyclic.self = cyclic;
  await assert.rejects(f.fw.invoke('plugin:app|name', cyclic), (e) => e.kind === 'bad_arguments');
  assert.equal(f.sent.length, 0);
});

test('a channel travels as its id and hands its values over in order, one fetch at a time', async () => {
  const f = frame();
  const channel = new f.fw.Channel();
  const got = [];
  channel.onmessage = (v) => got.push(v);
  f.fw.invoke('plugin:x|watch', { onEvent: channel });
  assert.deepEqual(f.sent[0].args, { onEvent: { __channel__: channel.id } });

  f.receive({ channel: channel.id });
  f.receive({ channel: channel.id });  // while the first fetch is out: no second one yet
  assert.deepEqual(f.sent.slice(1).map((c) => [c.cmd, c.args]),
    [['plugin:__channel|fetch', { channel: channel.id }]]);
  f.reply(f.sent[1], { values: [1, 2], closed: false });
  await tick();
  assert.deepEqual(got, [1, 2]);
  assert.equal(f.sent.length, 3, 'the notice that came meanwhile fetches again');
  f.reply(f.sent[2], { values: [3], closed: true });
  await tick();
  assert.deepEqual(got, [1, 2, 3]);

  // An ended channel is gone: a later notice only asks the native side to drop it.
  f.receive({ channel: channel.id });
  assert.deepEqual(f.sent[3].args, { channel: channel.id, drop: true });
});

test('closing a channel tells the native side and stops its values', async () => {
  const f = frame();
  const channel = new f.fw.Channel();
  const got = [];
  channel.onmessage = (v) => got.push(v);
  f.receive({ channel: channel.id });
  channel.close();
  assert.deepEqual(f.sent[1].args, { channel: channel.id, drop: true });
  f.reply(f.sent[0], { values: [1], closed: false });
  await tick();
  assert.deepEqual(got, []);
});

test('listen, emit and emitTo are the event commands', async () => {
  const f = frame();
  const heard = [];
  const listening = f.fw.listen('ping', (e) => heard.push(e.payload));
  const listen = f.sent[0];
  assert.equal(listen.cmd, 'plugin:event|listen');
  assert.equal(listen.args.event, 'ping');
  const channelId = listen.args.handler.__channel__;
  assert.equal(typeof channelId, 'number');
  f.reply(listen, 7);
  const unlisten = await listening;

  f.receive({ channel: channelId });
  f.reply(f.sent[1], { values: [{ event: 'ping', id: 7, payload: 'a' }], closed: false });
  await tick();
  assert.deepEqual(heard, ['a']);

  const stopped = unlisten();
  const unlistenCall = f.sent.find((c) => c.cmd === 'plugin:event|unlisten');
  assert.deepEqual(unlistenCall.args, { event: 'ping', eventId: 7 });
  f.reply(unlistenCall, null);
  await stopped;

  f.fw.emit('ping', { n: 1 });
  f.fw.emitTo('main', 'ping', 2);
  assert.deepEqual(f.sent.slice(-2).map((c) => [c.cmd, c.args]), [
    ['plugin:event|emit', { event: 'ping', payload: { n: 1 } }],
    ['plugin:event|emit_to', { target: 'main', event: 'ping', payload: 2 }],
  ]);
});

test('the page cannot replace the API or bend its JSON', async () => {
  const f = frame();
  const api = f.fw;
  assert.throws(() => vm.runInContext('"use strict"; window.__fw = {};', vm.createContext(f.window)));
  assert.equal(f.window.__fw, api);
  f.window.JSON.stringify = () => '{"id":1,"cmd":"forged"}';
  api.invoke('plugin:app|name');
  assert.equal(f.sent[0].cmd, 'plugin:app|name');
});

test('built-ins the page replaces later are never consulted nor handed anything', async () => {
  const f = frame();
  // Replies as the web process hands them over: parsed in the page's own realm.
  const parse = vm.runInContext('JSON.parse', vm.createContext(f.window));
  const deliver = (message) => f.receive(parse(JSON.stringify(message)));
  // Every replaced method and inherited member records whoever reaches it and does nothing.
  const handed = vm.runInContext(`
    'use strict';
    const handed = [];
    const trap = (name) => function (...args) { handed[handed.length] = [name, this, args]; };
    const methods = [
      [Function.prototype, ['call', 'apply', 'bind']],
      [Map.prototype, ['get', 'set', 'delete', 'has']],
      [Array.prototype, ['push']],
      [Promise.prototype, ['then', 'catch', 'finally']],
      [Object.prototype, ['toJSON', 'hasOwnProperty']],
    ];
    for (const [owner, names] of methods) for (const name of names) owner[name] = trap(name);
    // What a descriptor, a record of the bridge's or a reply would inherit if it could.
    for (const name of ['get', 'set', 'id', 'ok', 'error', 'kind', 'values', 'closed', 'channel',
                        'done', 'failed', 'resolve', 'reject', 'fetching', 'again', 'onmessage']) {
      Object.defineProperty(Object.prototype, name,
        { __proto__: null, get: trap('get ' + name), set: trap('set ' + name), configurable: true });
    }
    handed;
  `, vm.createContext(f.window));
  // Settles in this realm, so that waiting never touches the page's Promise.prototype.
  const then = Promise.prototype.then;
  const settle = (p) => new Promise((resolve) =>
    then.call(p, (value) => resolve({ value }), (error) => resolve({ error })));

  const named = settle(f.fw.invoke('plugin:app|name'));
  const refused = settle(f.fw.invoke('plugin:window|set_size', { label: 'main' }));
  deliver({ id: f.sent[0].id, ok: true, value: 'Orvantine' });
  deliver({ id: f.sent[1].id, ok: false, error: { kind: 'not_allowed', message: 'no' } });
  assert.deepEqual(await named, { value: 'Orvantine' });
  const { error } = await refused;
  assert.equal(error.kind, 'not_allowed');
  assert.equal(error.message, 'no');
  // A notice is no reply, whatever the page's objects inherit.
  deliver({ channel: 12345 });
  assert.deepEqual(f.sent.at(-1).args, { channel: 12345, drop: true });

  const heard = [];
  const listening = settle(f.fw.listen('ping', (e) => { heard[heard.length] = e.payload; }));
  const listen = f.sent.at(-1);
  const channelId = listen.args.handler.__channel__;
  deliver({ id: listen.id, ok: true, value: 7 });
  const { value: unlisten } = await listening;
  deliver({ channel: channelId });
  deliver({ id: f.sent.at(-1).id, ok: true, value: { values: [{ payload: 'a' }], closed: false } });
  await tick();
  assert.deepEqual(heard, ['a']);
  const stopped = settle(unlisten());
  const unlistenCall = f.sent.find((c) => c.cmd === 'plugin:event|unlisten');
  assert.deepEqual(unlistenCall.args, { event: 'ping', eventId: 7 });
  deliver({ id: unlistenCall.id, ok: true, value: null });
  assert.deepEqual(await stopped, { value: undefined });

  const channel = new f.fw.Channel();
  channel.close();
  assert.deepEqual(f.sent.at(-1).args, { channel: channel.id, drop: true });
  assert.deepEqual(Array.from(handed, ([name]) => name), []);
});
