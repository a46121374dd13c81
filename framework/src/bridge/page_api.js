// The page's side of the bridge, run in every frame before the page's own scripts. The native
// side evaluates this expression, calls it with its `send(id, body)` function and keeps the
// returned function, which it calls with every reply and notice as a parsed JSON value. Nothing
// that this script sends says who is calling: the native side adds the frame's address and
// document itself.
(function (send) {
  'use strict';

  // Taken now, so that a page replacing these later cannot bend the bridge's own traffic.
  const stringify = JSON.stringify;
  const PromiseCtor = Promise;
  const ErrorCtor = Error;
  const MapCtor = Map;
  const freeze = Object.freeze;
  const defineProperty = Object.defineProperty;
  const mapGet = Map.prototype.get;
  const mapSet = Map.prototype.set;
  const mapDelete = Map.prototype.delete;
  const mapHas = Map.prototype.has;

  const kChannelFetch = 'plugin:__channel|fetch';

  let nextCall = 1;
  let nextChannel = 1;
  const pending = new MapCtor();   // call id -> {resolve, reject}
  const channels = new MapCtor();  // channel id -> Channel

  function failure(kind, message) {
    const error = new ErrorCtor(message);
    error.kind = kind;
    return error;
  }

  function invoke(command, args = {}) {
    return new PromiseCtor((resolve, reject) => {
      const id = nextCall++;
      let body;
      try {
        body = stringify({ id: id, cmd: command, args: args });
      } catch (e) {
        reject(failure('bad_arguments', 'the arguments cannot be sent as JSON: ' + e.message));
        return;
      }
      if (typeof body !== 'string') {
        reject(failure('bad_arguments', 'the arguments cannot be sent as JSON'));
        return;
      }
      mapSet.call(pending, id, { resolve: resolve, reject: reject });
      const refused = send(id, body);
      if (refused) {
        mapDelete.call(pending, id);
        reject(failure('bad_arguments', refused));
      }
    });
  }

  class Channel {
    constructor() {
      defineProperty(this, 'id', { value: nextChannel++, enumerable: true });
      this.onmessage = null;
      this.fetching = false;
      this.again = false;
      mapSet.call(channels, this.id, this);
    }

    toJSON() {
      return { __channel__: this.id };
    }

    close() {
      if (!mapHas.call(channels, this.id)) return;
      mapDelete.call(channels, this.id);
      invoke(kChannelFetch, { channel: this.id, drop: true }).catch(() => {});
    }
  }

  // One fetch at a time per channel keeps the values in the order they were sent.
  function fetchChannel(channel) {
    if (channel.fetching) {
      channel.again = true;
      return;
    }
    channel.fetching = true;
    channel.again = false;
    invoke(kChannelFetch, { channel: channel.id }).then(
      (data) => {
        channel.fetching = false;
        const values = data && data.values ? data.values : [];
        for (let i = 0; i < values.length; i++) {
          if (!mapHas.call(channels, channel.id)) return;
          if (typeof channel.onmessage === 'function') {
            try {
              channel.onmessage(values[i]);
            } catch (e) {
              setTimeout(() => { throw e; });
            }
          }
        }
        if (data && data.closed) {
          mapDelete.call(channels, channel.id);
        } else if (channel.again) {
          fetchChannel(channel);
        }
      },
      () => {
        channel.fetching = false;
        mapDelete.call(channels, channel.id);
      });
  }

  function receive(message) {
    if (message === null || typeof message !== 'object') return;
    if (typeof message.channel === 'number' && !('id' in message)) {
      const channel = mapGet.call(channels, message.channel);
      if (channel) {
        fetchChannel(channel);
      } else {
        // Values for a channel this page no longer has: let the native side drop them.
        invoke(kChannelFetch, { channel: message.channel, drop: true }).catch(() => {});
      }
      return;
    }
    const call = mapGet.call(pending, message.id);
    if (!call) return;
    mapDelete.call(pending, message.id);
    if (message.ok) {
      call.resolve(message.value === undefined ? null : message.value);
    } else {
      const error = message.error || {};
      call.reject(failure(error.kind || 'failed', String(error.message)));
    }
  }

  async function listen(event, handler, options = {}) {
    const channel = new Channel();
    channel.onmessage = handler;
    const args = { event: event, handler: channel };
    if (options.target !== undefined) args.target = options.target;
    let eventId;
    try {
      eventId = await invoke('plugin:event|listen', args);
    } catch (e) {
      channel.close();
      throw e;
    }
    return async () => {
      channel.close();
      await invoke('plugin:event|unlisten', { event: event, eventId: eventId });
    };
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: event, payload: payload });
  }

  function emitTo(target, event, payload) {
    return invoke('plugin:event|emit_to', { target: target, event: event, payload: payload });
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
