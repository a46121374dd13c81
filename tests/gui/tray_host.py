#!/usr/bin/python3
"""A tray host for tests: a StatusNotifierWatcher on the session bus that records the items that
register, plus a control object through which a test reads an item's properties and menu layout
and clicks it, as a desktop's tray would.

Run as a program it serves until killed, printing "ready" once it owns the watcher name. Imported,
it offers TrayHostClient and start_host() for tests. Options make it behave as some real watchers
do:
  --object-after SECONDS  take the name first and serve the watcher's object only that much later
  --exit-on-register      end at the first registration, without answering it
  --no-host               say that no host is registered until a test calls AddHost
"""

import json
import os
import subprocess
import sys
import time

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_IFACE = "org.kde.StatusNotifierItem"
MENU_IFACE = "com.canonical.dbusmenu"
CONTROL_IFACE = "org.orvantine.TestTrayHost"
CONTROL_PATH = "/TrayHost"
DEFAULT_ITEM_PATH = "/StatusNotifierItem"


def to_plain(value):
    """D-Bus values as JSON-friendly Python values; byte arrays become hex text."""
    import dbus

    if isinstance(value, (dbus.ByteArray, bytes)):
        return bytes(value).hex()
    if isinstance(value, dbus.Array) and value.signature == "y":
        return bytes(int(b) for b in value).hex()
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Array, dbus.Struct, list, tuple)):
        return [to_plain(v) for v in value]
    if isinstance(value, dbus.Dictionary):
        return {str(k): to_plain(v) for k, v in value.items()}
    if isinstance(value, (dbus.String, dbus.ObjectPath)):
        return str(value)
    if isinstance(value, (int,)):
        return int(value)
    if isinstance(value, float):
        return float(value)
    return value


def serve(argv):
    import argparse

    import dbus
    import dbus.mainloop.glib
    import dbus.service
    from gi.repository import GLib

    parser = argparse.ArgumentParser()
    parser.add_argument("--object-after", type=float, default=0)
    parser.add_argument("--exit-on-register", action="store_true")
    parser.add_argument("--no-host", action="store_true")
    options = parser.parse_args(argv)

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    items = []  # (service, path), in registration order
    state = {"host": not options.no_host}

    class Watcher(dbus.service.Object):
        def __init__(self):
            super().__init__(bus, WATCHER_PATH)

        @dbus.service.method(WATCHER_NAME, in_signature="s", out_signature="",
                             sender_keyword="sender")
        def RegisterStatusNotifierItem(self, service, sender=None):
            if options.exit_on_register:
                os._exit(0)
            # An object path names an item of the sender's connection; a bus name names the
            # item at the default path.
            if service.startswith("/"):
                entry = (str(sender), str(service))
            else:
                entry = (str(service), DEFAULT_ITEM_PATH)
            if entry not in items:
                items.append(entry)
                self.StatusNotifierItemRegistered(entry[0] + entry[1])

        @dbus.service.method(WATCHER_NAME, in_signature="s", out_signature="")
        def RegisterStatusNotifierHost(self, service):
            pass

        @dbus.service.signal(WATCHER_NAME, signature="s")
        def StatusNotifierItemRegistered(self, name):
            pass

        @dbus.service.signal(WATCHER_NAME, signature="s")
        def StatusNotifierItemUnregistered(self, name):
            pass

        @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
        def Get(self, interface, prop):
            return self.GetAll(interface)[prop]

        @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
        def GetAll(self, interface):
            return {
                "RegisteredStatusNotifierItems": dbus.Array([s + p for s, p in items],
                                                            signature="s"),
                "IsStatusNotifierHostRegistered": dbus.Boolean(state["host"]),
                "ProtocolVersion": dbus.Int32(0),
            }

        @dbus.service.signal(WATCHER_NAME, signature="")
        def StatusNotifierHostRegistered(self):
            pass

    watcher = None

    def owner_changed(name, old, new):
        if new:
            return
        for entry in [e for e in items if e[0] == name]:
            items.remove(entry)
            if watcher:
                watcher.StatusNotifierItemUnregistered(entry[0] + entry[1])

    bus.add_signal_receiver(owner_changed, "NameOwnerChanged", "org.freedesktop.DBus")

    def item_object(index):
        service, path = items[int(index)]
        return bus.get_object(service, path, introspect=False)

    def layout_of(index):
        obj = item_object(index)
        props = obj.GetAll(ITEM_IFACE, dbus_interface=dbus.PROPERTIES_IFACE)
        menu_path = props.get("Menu")
        if menu_path is None:
            return None, []
        menu = bus.get_object(items[int(index)][0], menu_path, introspect=False)
        _, root = menu.GetLayout(0, -1, dbus.Array([], signature="s"),
                                 dbus_interface=MENU_IFACE)
        def entries_of(node):
            entries = []
            for child in node[2]:
                item_id, props, _ = child
                entry = {
                    "id": int(item_id),
                    "type": str(props.get("type", "standard")),
                    "label": str(props.get("label", "")),
                    "enabled": bool(props.get("enabled", True)),
                    "visible": bool(props.get("visible", True)),
                }
                if "toggle-type" in props:
                    entry["toggle-type"] = str(props["toggle-type"])
                    entry["toggle-state"] = int(props.get("toggle-state", 0))
                if props.get("children-display") == "submenu" or child[2]:
                    entry["children"] = entries_of(child)
                entries.append(entry)
            return entries
        return menu, entries_of(root)

    def flat(entries):
        for e in entries:
            yield e
            yield from flat(e.get("children", []))

    class Control(dbus.service.Object):
        def __init__(self):
            super().__init__(bus, CONTROL_PATH)

        @dbus.service.method(CONTROL_IFACE, in_signature="", out_signature="s")
        def Items(self):
            return json.dumps([list(e) for e in items])

        @dbus.service.method(CONTROL_IFACE, in_signature="i", out_signature="s")
        def Properties(self, index):
            props = item_object(index).GetAll(ITEM_IFACE, dbus_interface=dbus.PROPERTIES_IFACE,
                                              byte_arrays=True)
            return json.dumps(to_plain(props))

        @dbus.service.method(CONTROL_IFACE, in_signature="i", out_signature="s")
        def Layout(self, index):
            return json.dumps(layout_of(index)[1])

        @dbus.service.method(CONTROL_IFACE, in_signature="is", out_signature="")
        def Click(self, index, label):
            menu, entries = layout_of(index)
            matches = [e for e in flat(entries) if e["label"] == label]
            if menu is None or not matches:
                raise dbus.exceptions.DBusException("no menu item labelled " + label)
            menu.Event(dbus.Int32(matches[0]["id"]), "clicked",
                       dbus.Int32(0, variant_level=1), dbus.UInt32(int(time.time())),
                       dbus_interface=MENU_IFACE)

        @dbus.service.method(CONTROL_IFACE, in_signature="isii", out_signature="")
        def Call(self, index, method, x, y):
            item_object(index).get_dbus_method(str(method), ITEM_IFACE)(dbus.Int32(x),
                                                                         dbus.Int32(y))

        @dbus.service.method(CONTROL_IFACE, in_signature="", out_signature="")
        def AddHost(self):
            state["host"] = True
            watcher.StatusNotifierHostRegistered()

    def export():
        nonlocal watcher
        watcher = Watcher()
        Control()
        return False

    if not options.object_after:
        export()
    reply = bus.request_name(WATCHER_NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
    if reply != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        print("watcher name taken", file=sys.stderr, flush=True)
        sys.exit(1)
    if options.object_after:
        GLib.timeout_add(int(options.object_after * 1000), export)
    print("ready", flush=True)
    GLib.MainLoop().run()


def start_host(*options):
    """Starts the host as a child process and returns it once it owns the watcher name."""
    proc = subprocess.Popen(["/usr/bin/python3", os.path.abspath(__file__), *options],
                            stdout=subprocess.PIPE, text=True)
    if proc.stdout.readline().strip() != "ready":
        proc.kill()
        raise RuntimeError("tray host did not start")
    return proc


def stop_host(proc):
    proc.terminate()
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    proc.stdout.close()


class TrayHostClient:
    """What a test asks the running host."""

    def __init__(self):
        import dbus

        self._dbus = dbus
        self._bus = dbus.SessionBus()

    def _control(self):
        obj = self._bus.get_object(WATCHER_NAME, CONTROL_PATH, introspect=False)
        return self._dbus.Interface(obj, CONTROL_IFACE)

    def items(self):
        return json.loads(self._control().Items())

    def properties(self, index):
        return json.loads(self._control().Properties(index))

    def layout(self, index):
        return json.loads(self._control().Layout(index))

    def click(self, index, label):
        self._control().Click(index, label)

    def call(self, index, method, x=0, y=0):
        self._control().Call(index, method, x, y)

    def add_host(self):
        self._control().AddHost()

    def wait_for_items(self, count, timeout=20.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                found = self.items()
                if len(found) >= count:
                    return found
            except self._dbus.exceptions.DBusException:
                pass
            time.sleep(0.1)
        raise AssertionError("fewer than %d tray items registered" % count)


if __name__ == "__main__":
    serve(sys.argv[1:])
