// The page's side of the bridge, run in every frame before the page's own scripts. The native
// side evaluates this expression, calls it with its `send(id, body)` function and keeps the
// returned function, which it calls with every reply and notice as a parsed JSON value. Nothing
// that this script sends says who is calling: the native side adds the frame's address and
// document itself.
(function (send) {
  'use strict';

  // Every built-in used after this point is taken now, before the page's scripts run, so that a
  // page replacing one later is never consulted and never handed the bridge's own records. The
  // methods are bound to the original Function.prototype.call, so calling them looks nothing up.
  // The bridge's own work uses callbacks, never Promise methods, and its descriptors and
  // internal records have no prototype to inherit from.
  const uncurry = Function.prototype.bind.bind(Function.prototype.call);
  const stringify = JSON.stringify;
  const PromiseCtor = Promise;
  const ErrorCtor = Error;
  const MapCtor = Map;
  const StringCtor = String;
  const freeze = Object.freeze;
  const defineProperty = Object.defineProperty;
  const isArray = Array.isArray;
  const schedule = typeof setTimeout === 'function' ? setTimeout : null;
  const hasOwn = uncurry(Object.prototype.hasOwnProperty);
  const mapGet = uncurry(Map.prototype.get);
  const mapSet = uncurry(Map.prototype.set);
  const mapDelete = uncurry(Map.prototype.delete);
  const mapHas = uncurry(Map.prototype.has);

  const kChannelFetch = 'plugin:__channel|fetch';

  let nextCall = 1;
  let nextChannel = 1;
  const pending = new MapCtor();   // call id -> {done, failed}
  const channels = new MapCtor();  // channel id -> {channel, fetching, again}

  function ignore() {}

  // A member of a reply or notice as the native side wrote it, never one inherited.
  function own(object, name) {
    if (object === null || typeof object !== 'object' || !hasOwn(object, name)) return undefined;
    return object[name];
  }

  function field(value) {
    return { __proto__: null, value: value, writable: true, enumerable: true, configurable: true };
  }

  function failure(kind, message) {
    const error = new ErrorCtor(message);
    defineProperty(error, 'kind', field(kind));
    return error;
  }

  function describe(e) {
    try {
      return StringCtor(own(e, 'message') !== undefined ? own(e, 'message') : e);
    } catch (ignored) {
      return 'unknown';
    }
  }

  // Sends one call; exactly one of `done` and `failed` runs, once.
  function call(command, args, done, failed) {
    const id = nextCall++;
    // The envelope is put together here rather than by JSON.stringify on an object of ours, so
    // a page's Object.prototype.toJSON never sees or shapes it.
    let body;
    try {
      const cmdText = stringify(command);
      const argsText = args === undefined ? '{}' : stringify(args);
      body = '{"id":' + id + (cmdText === undefined ? '' : ',"cmd":' + cmdText) +
             (argsText === undefined ? '' : ',"args":' + argsText) + '}';
    } catch (e) {
      failed(failure('bad_arguments', 'the arguments cannot be sent as JSON: ' + describe(e)));
      return;
    }
    mapSet(pending, id, { __proto__: null, done: done, failed: failed });
    const refused = send(id, body);
    if (refused) {
      mapDelete(pending, id);
      failed(failure('bad_arguments', refused));
    }
  }

  function invoke(command, args) {
    return new PromiseCtor((resolve, reject) => call(command, args, resolve, reject));
  }

  function closeChannel(channel) {
    const entry = mapGet(channels, channel.id);
    if (entry === undefined || entry.channel !== channel) return;
    mapDelete(channels, channel.id);
    call(kChannelFetch, { __proto__: null, channel: channel.id, drop: true }, ignore, ignore);
  }

  class Channel {
    constructor() {
      defineProperty(this, 'id', { __proto__: null, value: nextChannel++, enumerable: true });
      defineProperty(this, 'onmessage', field(null));
      mapSet(channels, this.id, { __proto__: null, channel: this, fetching: false, again: false });
    }

    toJSON() {
      return { __channel__: this.id };
    }

    close() {
      closeChannel(this);
    }
  }

  // One fetch at a time per channel keeps the values in the order they were sent.
  function fetchChannel(entry) {
    if (entry.fetching) {
      entry.again = true;
      return;
    }
    entry.fetching = true;
    entry.again = false;
    const channel = entry.channel;
    const live = () => mapGet(channels, channel.id) === entry;
    call(kChannelFetch, { __proto__: null, channel: channel.id }, (data) => {
      entry.fetching = false;
      const values = own(data, 'values');
      const count = isArray(values) ? values.length : 0;
      for (let i = 0; i < count; i++) {
        if (!live()) return;
        if (typeof channel.onmessage === 'function') {
          try {
            channel.onmessage(values[i]);
          } catch (e) {
            if (schedule) schedule(() => { throw e; }, 0);
          }
        }
      }
      if (own(data, 'closed')) {
        if (live()) mapDelete(channels, channel.id);
      } else if (entry.again && live()) {
        fetchChannel(entry);
      }
    }, () => {
      entry.fetching = false;
      if (live()) mapDelete(channels, channel.id);
    });
  }

  function receive(message) {
    if (message === null || typeof message !== 'object') return;
    if (!hasOwn(message, 'id')) {
      const channelId = own(message, 'channel');
      if (typeof channelId !== 'number') return;
      const entry = mapGet(channels, channelId);
      if (entry !== undefined) {
        fetchChannel(entry);
      } else {
        // Values for a channel this page no longer has: let the native side drop them.
        call(kChannelFetch, { __proto__: null, channel: channelId, drop: true }, ignore, ignore);
      }
      return;
    }
    const id = own(message, 'id');
    const record = mapGet(pending, id);
    if (record === undefined) return;
    mapDelete(pending, id);
    if (own(message, 'ok') === true) {
      const value = own(message, 'value');
      record.done(value === undefined ? null : value);
    } else {
      const error = own(message, 'error');
      record.failed(failure(own(error, 'kind') || 'failed', StringCtor(own(error, 'message'))));
    }
  }

  function listen(event, handler, options) {
    return new PromiseCtor((resolve, reject) => {
      const channel = new Channel();
      channel.onmessage = handler;
      // The channel goes as its reference, not through a toJSON the page can reach.
      const handlerRef = { __proto__: null, __channel__: channel.id };
      const args = { __proto__: null, event: event, handler: handlerRef };
      if (options !== undefined && options !== null && options.target !== undefined) {
        args.target = options.target;
      }
      call('plugin:event|listen', args, (eventId) => {
        resolve(() => new PromiseCtor((stopped, failed) => {
          closeChannel(channel);
          call('plugin:event|unlisten', { __proto__: null, event: event, eventId: eventId },
               () => stopped(undefined), failed);
        }));
      }, (e) => {
        closeChannel(channel);
        reject(e);
      });
    });
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { __proto__: null, event: event, payload: payload });
  }

  function emitTo(target, event, payload) {
    return invoke('plugin:event|emit_to',
                  { __proto__: null, target: target, event: event, payload: payload });
  }

  defineProperty(window, '__fw', {
    value: freeze({
      invoke: invoke,
      Channel: Channel,
      listen: listen,
      emit: emit,
      emitTo: emitTo,
    }),
    enumerable: false,
    configurable: false,
    writable: false,
  });

  return receive;
})
