# The device agent: answers one device-control request per run.
#
# Started through SSH as: python3 -c 'SOURCE=<this text>;exec(SOURCE);main()'
# It reads one JSON request (the last line of standard input) and prints
# exactly one line: PREFIX followed by a JSON object with "ok" and either the
# action's keys or "error". It always exits with status 0. Written for the
# Python 3 of the device (3.7 or later), standard library only, plus the
# optional "dbus" module.

import importlib.util
import json
import os
import pathlib
import pwd
import re
import shlex
import shutil
import subprocess
import sys
import time

PREFIX = "BRISQUEL_DEVICE_V1:"
ERROR_LIMIT = 3000
INPUT_LIMIT = 65536
MODEL_PATHS = ("/proc/device-tree/model", "/sys/firmware/devicetree/base/model")
NET_ROOT = "/sys/class/net"
UNIT_DIR = "/etc/systemd/system"
TOOLS = ("nmcli", "nmtui", "bluetoothctl", "rfkill", "systemctl", "journalctl", "htop", "ncdu", "mc", "tmux",
         "nano", "ip", "ss", "lsusb", "lsblk", "iw", "python3", "git", "curl", "rsync", "dig")

TIMEOUT_TEXT = "The device took too long to respond. Refresh to check its state before retrying."
MISSING_TEXT = "A required tool or file is missing on this device. Refresh Tools to check available packages."
PERMISSION_TEXT = "Permission denied on the device. Check the administrator password and account permissions."

INTERFACE_RE = re.compile(r"[A-Za-z0-9_][A-Za-z0-9_.:-]*")
UNIT_RE = re.compile(r"[A-Za-z0-9_@.:-]+\.service")
SERVICE_NAME_RE = re.compile(r"[a-zA-Z0-9][a-zA-Z0-9_-]{0,63}")
USER_RE = re.compile(r"[A-Za-z0-9_.-]+")
HW_ADDRESS_RE = re.compile(r"[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2}){5}")
HW_LOOKALIKE_RE = re.compile(r"[0-9A-Fa-f]{2}([:-][0-9A-Fa-f]{2}){5}")
BLUETOOTH_FAILURES = ("failed", "not available", "no default controller")
DEVICE_LIMIT = 80


class Failure(Exception):
    """An error whose text is the reply's message."""


def cut(text):
    return text[:ERROR_LIMIT]


def run(args, data=None, timeout=8, check=True):
    """Runs a tool (never through a shell) with untranslated output."""
    env = dict(os.environ)
    env["LC_ALL"] = "C"
    env["LANG"] = "C"
    proc = subprocess.run(list(args), input=data, stdin=None if data is not None else subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout, env=env,
                          universal_newlines=True, encoding="utf-8", errors="replace")
    out = proc.stdout.strip()
    err = proc.stderr.strip()
    if check and proc.returncode != 0:
        raise Failure(cut(err or out or "Command failed"))
    if not out and proc.returncode != 0:
        return err
    return out


def found(program):
    return shutil.which(program) is not None


def node_name():
    return os.uname().nodename


# -- identity and status ------------------------------------------------------

def read_model():
    for path in MODEL_PATHS:
        try:
            with open(path, "rb") as handle:
                raw = handle.read(256)
        except OSError:
            continue
        return raw.decode("utf-8", "replace").strip("\0\n ")
    return ""


def identity(request):
    return {"host": node_name(), "raspberry_pi": "raspberry pi" in read_model().lower()}


def wireless_interfaces():
    try:
        names = sorted(os.listdir(NET_ROOT))
    except OSError:
        return []
    return [name for name in names if os.path.exists(os.path.join(NET_ROOT, name, "wireless"))]


def status(request):
    tools = {name: found(name) for name in TOOLS}
    tools["python3-dbus"] = importlib.util.find_spec("dbus") is not None
    manager = False
    if tools["nmcli"]:
        try:
            run(["nmcli", "-t", "general"], timeout=3)
            manager = True
        except Exception:
            manager = False
    return {"tools": tools, "network_manager": manager, "wifi_interfaces": wireless_interfaces(),
            "package_install": found("apt-get"), "host": node_name()}


# -- Wi-Fi ----------------------------------------------------------------------

def read_text(path):
    with open(path) as handle:
        return handle.read().strip()


def kernel_wifi():
    rows = []
    enabled = False
    for name in wireless_interfaces():
        base = os.path.join(NET_ROOT, name)
        try:
            up = bool(int(read_text(os.path.join(base, "flags")), 16) & 1)
            connected = read_text(os.path.join(base, "carrier")) == "1"
        except (OSError, ValueError):
            up = connected = False
        enabled = enabled or up
        ssid = "Wi-Fi (" + name + ")"
        if found("networkctl"):
            try:
                text = run(["networkctl", "status", name, "--no-pager", "--lines=0"], timeout=3, check=False)
            except Exception:
                text = ""
            for line in text.splitlines():
                if "Wi-Fi access point:" in line:
                    value = line.split("Wi-Fi access point:", 1)[1].strip()
                    if " (" in value:
                        value = value[:value.rindex(" (")]
                    if value:
                        ssid = value
                    break
        rows.append({"active": connected, "ssid": ssid, "signal": "", "security": "", "interface": name})
    message = ("Managed by the system network service. Wi-Fi changes are not available in this panel."
               if rows else "No Wi-Fi adapter found on this device.")
    return {"networks": rows, "enabled": enabled, "read_only": True, "message": message}


def split_terse(line):
    """Splits an nmcli terse line at unescaped colons."""
    fields = []
    current = []
    index = 0
    while index < len(line):
        char = line[index]
        if char == "\\" and index + 1 < len(line):
            current.append(line[index + 1])
            index += 2
            continue
        if char == ":":
            fields.append("".join(current))
            current = []
        else:
            current.append(char)
        index += 1
    fields.append("".join(current))
    return fields


def signal_value(text):
    return int(text) if text.isdigit() else 0


def wifi_list(request):
    if request.get("read_only") is True:
        return kernel_wifi()
    scan = request.get("scan") is True
    output = run(["nmcli", "-t", "-e", "yes", "-f", "IN-USE,SSID,SIGNAL,SECURITY,DEVICE", "device", "wifi", "list",
                  "--rescan", "yes" if scan else "no"], timeout=12 if scan else 5)
    rows = []
    seen = set()
    for line in output.splitlines():
        fields = split_terse(line)
        if len(fields) != 5 or not fields[1] or (fields[1], fields[4]) in seen:
            continue
        seen.add((fields[1], fields[4]))
        rows.append({"active": fields[0] == "*", "ssid": fields[1], "signal": fields[2],
                     "security": "" if fields[3] == "--" else fields[3], "interface": fields[4]})
    rows.sort(key=lambda row: (not row["active"], -signal_value(row["signal"]), row["ssid"].lower()))
    return {"networks": rows, "enabled": run(["nmcli", "radio", "wifi"]) == "enabled"}


def checked_interface(request):
    interface = request.get("interface")
    if not isinstance(interface, str) or not INTERFACE_RE.fullmatch(interface):
        raise Failure("Select a Wi-Fi network first.")
    return interface


def wifi_connect(request):
    ssid = request.get("ssid")
    interface = request.get("interface")
    password = request.get("password") or ""
    if not isinstance(ssid, str) or not ssid or not isinstance(interface, str) or not INTERFACE_RE.fullmatch(interface):
        raise Failure("Select a Wi-Fi network first.")
    if not isinstance(password, str) or any(c in password for c in "\n\r\0"):
        raise Failure("Wi-Fi passwords cannot contain line breaks.")
    if importlib.util.find_spec("dbus") is None:
        raise Failure("Install python3-dbus from Tools to use the Wi-Fi password form.")
    import dbus

    service = "org.freedesktop.NetworkManager"
    bus = dbus.SystemBus()
    manager = dbus.Interface(bus.get_object(service, "/org/freedesktop/NetworkManager"), service)
    device_path = manager.GetDeviceByIpIface(interface)
    device = bus.get_object(service, device_path)
    properties = dbus.Interface(device, "org.freedesktop.DBus.Properties")
    if not properties.Get(service + ".Device", "Managed"):
        raise Failure("This interface is not managed by NetworkManager. Existing network settings were not changed.")
    wanted = ssid.encode("utf-8")
    access_point = None
    for path in dbus.Interface(device, service + ".Device.Wireless").GetAccessPoints():
        point = dbus.Interface(bus.get_object(service, path), "org.freedesktop.DBus.Properties")
        if bytes(bytearray(point.Get(service + ".AccessPoint", "Ssid"))) == wanted:
            access_point = path
            break
    if access_point is None:
        raise Failure("Network is no longer visible. Refresh the network list.")

    settings = dbus.Interface(bus.get_object(service, "/org/freedesktop/NetworkManager/Settings"),
                              service + ".Settings")
    profile = None
    for path in settings.ListConnections():
        connection = dbus.Interface(bus.get_object(service, path), service + ".Settings.Connection")
        config = connection.GetSettings()
        wireless = config.get("802-11-wireless", {})
        if bytes(bytearray(wireless.get("ssid", []))) != wanted:
            continue
        bound = config.get("connection", {}).get("interface-name")
        if bound is not None and str(bound) != interface:
            continue
        if password:
            security = config.get("802-11-wireless-security", {})
            if str(security.get("key-mgmt", "")) not in ("wpa-psk", "sae"):
                continue
            config["802-11-wireless-security"]["psk"] = password
            config["802-11-wireless-security"]["psk-flags"] = dbus.UInt32(0)
            connection.Update(config)
        profile = path
        break

    if profile is not None:
        active = manager.ActivateConnection(profile, device_path, access_point)
    else:
        point = dbus.Interface(bus.get_object(service, access_point), "org.freedesktop.DBus.Properties")
        flags = int(point.Get(service + ".AccessPoint", "WpaFlags")) | int(point.Get(service + ".AccessPoint",
                                                                                      "RsnFlags"))
        security = None
        if flags & 0x200 or flags & 0x2000:
            raise Failure("Enterprise Wi-Fi requires identity/certificate settings. Use the Network menu in Tools.")
        if flags & 0x100 or flags & 0x400:
            if not password:
                raise Failure("Enter the password for this network.")
            security = {"key-mgmt": "wpa-psk" if flags & 0x100 else "sae", "psk": password,
                        "psk-flags": dbus.UInt32(0)}
        elif flags & 0x800 or flags & 0x1000:
            security = {"key-mgmt": "owe"}
        elif int(point.Get(service + ".AccessPoint", "Flags")) & 1:
            raise Failure("This security type needs manual setup. Use the Network menu in Tools.")
        config = {
            "connection": {"id": "Brisquel " + ssid, "type": "802-11-wireless", "interface-name": interface,
                           "autoconnect": True},
            "802-11-wireless": {"ssid": dbus.ByteArray(wanted), "mode": "infrastructure"},
            "ipv4": {"method": "auto"},
            "ipv6": {"method": "auto"},
        }
        if security is not None:
            config["802-11-wireless-security"] = security
        _, active = manager.AddAndActivateConnection(config, device_path, access_point)

    state_reader = dbus.Interface(bus.get_object(service, active), "org.freedesktop.DBus.Properties")
    for attempt in range(30):
        if attempt:
            time.sleep(1)
        state = int(state_reader.Get(service + ".Connection.Active", "State"))
        if state == 2:
            return {"message": "Connected to " + ssid + ". Saved by NetworkManager for future connections."}
        if state == 4:
            raise Failure("Wi-Fi connection failed. Check the password and signal, then refresh.")
    raise Failure("Wi-Fi activation is still pending. Refresh to check its current state.")


def wifi_disconnect(request):
    return {"message": run(["nmcli", "device", "disconnect", checked_interface(request)])}


def wifi_power(request):
    output = run(["nmcli", "radio", "wifi", "on" if request.get("enabled") is True else "off"])
    return {"message": output or "Wi-Fi updated."}


# -- Bluetooth ------------------------------------------------------------------

KINDS = {"audio-headset": "Headset", "audio-headphones": "Headphones", "audio-card": "Audio device",
         "input-keyboard": "Keyboard", "input-mouse": "Mouse", "input-gaming": "Game controller",
         "phone": "Phone", "computer": "Computer"}


def clean_name(value):
    text = "".join(c for c in str(value or "") if c.isprintable()).strip()[:120]
    return "" if HW_LOOKALIKE_RE.fullmatch(text) else text


def signal_text(rssi):
    if rssi is None or rssi == "":
        return None
    try:
        value = int(str(rssi).split()[0], 0)
    except (ValueError, IndexError):
        return None
    if value >= 2 ** 31:  # bluetoothctl prints RSSI as a 32-bit hexadecimal word
        value -= 2 ** 32
    if value >= -60:
        return "Strong signal"
    if value >= -80:
        return "Fair signal"
    return "Weak signal"


def make_row(address, alias, name, icon, connected, paired, trusted, rssi):
    if not HW_ADDRESS_RE.fullmatch(str(address or "")):
        return None
    label_name = clean_name(alias) or clean_name(name)
    kind = KINDS.get(str(icon or ""), "Bluetooth device")
    row = {"id": str(address), "label": label_name or "Unnamed " + kind.lower(), "named": bool(label_name),
           "kind": kind, "connected": bool(connected), "paired": bool(paired), "trusted": bool(trusted)}
    signal = signal_text(rssi)
    if signal is not None:
        row["signal"] = signal
    return row


def bluez_rows():
    import dbus
    bus = dbus.SystemBus()
    manager = dbus.Interface(bus.get_object("org.bluez", "/"), "org.freedesktop.DBus.ObjectManager")
    rows = []
    for _, interfaces in manager.GetManagedObjects(timeout=4).items():
        props = interfaces.get("org.bluez.Device1")
        if props is None:
            continue
        rows.append(make_row(props.get("Address"), props.get("Alias"), props.get("Name"), props.get("Icon"),
                             props.get("Connected"), props.get("Paired"), props.get("Trusted"),
                             props.get("RSSI")))
    return rows


def bluetoothctl_info(address):
    fields = {}
    try:
        text = run(["bluetoothctl", "info", address], timeout=1, check=False)
    except Exception:
        return fields
    for line in text.splitlines():
        line = line.strip()
        for key in ("Alias", "Name", "Icon", "Connected", "Paired", "Trusted", "RSSI"):
            if line.startswith(key + ": ") and key not in fields:
                fields[key] = line[len(key) + 2:].strip()
    return fields


def bluetoothctl_rows():
    from concurrent.futures import ThreadPoolExecutor
    listed = []
    for line in run(["bluetoothctl", "devices"], timeout=4).splitlines():
        parts = line.strip().split(" ", 2)
        if len(parts) == 3 and HW_ADDRESS_RE.fullmatch(parts[1]):
            listed.append((parts[1], parts[2]))
    with ThreadPoolExecutor(max_workers=8) as pool:
        details = list(pool.map(bluetoothctl_info, [address for address, _ in listed[:DEVICE_LIMIT]]))
    rows = []
    for index, (address, alias) in enumerate(listed):
        info = details[index] if index < len(details) else {}
        rows.append(make_row(address, info.get("Alias", alias), info.get("Name"), info.get("Icon"),
                             info.get("Connected") == "yes", info.get("Paired") == "yes",
                             info.get("Trusted") == "yes", info.get("RSSI")))
    return rows


def device_rows():
    try:
        rows = bluez_rows()
    except Exception:
        rows = bluetoothctl_rows()
    rows = [row for row in rows if row is not None]
    rows.sort(key=lambda r: (not r["connected"], not r["paired"], not r["named"], r["label"].lower(), r["id"]))
    counts = {}
    for row in rows:
        counts[row["label"]] = counts.get(row["label"], 0) + 1
    for row in rows:
        if counts[row["label"]] > 1:
            row["label"] = row["label"] + " \u00b7 " + row["id"][-5:]
    return rows[:DEVICE_LIMIT]


def bluetooth_list(request, scan=False):
    if scan:
        output = run(["bluetoothctl", "--timeout", "6", "scan", "on"], timeout=10, check=False)
        lowered = output.lower()
        if "failed" in lowered or "not ready" in lowered or "no default controller" in lowered:
            raise Failure("Cannot scan. Turn Bluetooth on and check that the adapter is available. " + output[:500])
    controller = run(["bluetoothctl", "show"], timeout=3)
    if "Powered:" not in controller:
        raise Failure("No Bluetooth adapter is available. Check that Bluetooth is enabled on the device.")
    return {"devices": device_rows() if "Powered: yes" in controller else [], "controller": controller}


def bluetooth_scan(request):
    return bluetooth_list(request, scan=True)


def checked_device(request):
    device = request.get("device")
    if not isinstance(device, str) or not HW_ADDRESS_RE.fullmatch(device):
        raise Failure("Select a Bluetooth device first.")
    return device


def bluetooth_info(request):
    return {"message": run(["bluetoothctl", "info", checked_device(request)])}


def bluetooth_failed(output):
    lowered = output.lower()
    return any(phrase in lowered for phrase in BLUETOOTH_FAILURES)


def bluetooth_action(request):
    operation = request.get("operation")
    enabled = request.get("enabled") is True
    if operation == "power":
        arguments = ["power", "on" if enabled else "off"]
        device = None
    else:
        if operation not in ("pair", "trust", "connect", "disconnect", "remove"):
            raise Failure("Unsupported Bluetooth action.")
        device = checked_device(request)
        arguments = [operation, device]
    if operation == "connect" and request.get("pair_first") is True:
        output = run(["bluetoothctl", "--timeout", "20", "--agent", "NoInputNoOutput", "pair", device], timeout=25,
                     check=False)
        if bluetooth_failed(output):
            raise Failure("Could not pair. Put the accessory in pairing mode and try again. Devices requiring a PIN "
                          "or passkey need interactive pairing in the Bluetooth console. " + output)
    command = ["bluetoothctl", "--timeout", "20"]
    if operation == "pair":
        command += ["--agent", "NoInputNoOutput"]
    output = run(command + arguments, timeout=25, check=False)
    if bluetooth_failed(output):
        raise Failure(output)
    if operation in ("connect", "disconnect", "power"):
        if operation == "power":
            confirm = run(["bluetoothctl", "show"], timeout=3, check=False)
            expected = "Powered: yes" if enabled else "Powered: no"
        else:
            confirm = run(["bluetoothctl", "info", device], timeout=3, check=False)
            expected = "Connected: yes" if operation == "connect" else "Connected: no"
        if expected not in confirm:
            raise Failure("Bluetooth did not confirm the requested state. Refresh and try again.")
    return {"message": output}


# -- services -------------------------------------------------------------------

def loaded_units():
    rows = []
    for line in run(["systemctl", "list-units", "--type=service", "--all", "--plain", "--no-legend",
                     "--no-pager"]).splitlines():
        fields = line.split(None, 4)
        if len(fields) >= 4 and fields[0].endswith(".service"):
            rows.append({"name": fields[0], "active": fields[2], "loaded": fields[1],
                         "state": fields[2] + " / " + fields[3], "description": fields[4] if len(fields) > 4 else ""})
    return rows


def services(request):
    return {"services": sorted(loaded_units(), key=lambda row: row["name"]), "partial": True}


def services_catalog(request):
    rows = loaded_units()
    by_name = {row["name"]: row for row in rows}
    for line in run(["systemctl", "list-unit-files", "--type=service", "--no-legend", "--no-pager"]).splitlines():
        fields = line.split()
        if len(fields) < 2 or not fields[0].endswith(".service"):
            continue
        row = by_name.get(fields[0])
        if row is not None:
            row["state"] += " \u00b7 startup " + fields[1]
        else:
            row = {"name": fields[0], "active": "inactive", "loaded": "not-loaded",
                   "state": "not loaded \u00b7 startup " + fields[1], "description": ""}
            by_name[fields[0]] = row
            rows.append(row)
        row["startup"] = fields[1]
    return {"services": sorted(rows, key=lambda row: row["name"])}


def checked_unit(request):
    unit = request.get("unit")
    if not isinstance(unit, str) or unit.startswith("-") or not UNIT_RE.fullmatch(unit):
        raise Failure("Select a service first.")
    return unit


def service_logs(request):
    return {"message": run(["journalctl", "-u", checked_unit(request), "-n", "60", "--no-pager"])}


def service_action(request):
    unit = checked_unit(request)
    operation = request.get("operation")
    if operation not in ("start", "stop", "restart", "enable", "disable"):
        raise Failure("Unsupported service action.")
    return {"message": run(["systemctl", operation, unit], timeout=30) or "Service updated."}


def unit_text(value):
    if any(ord(c) < 32 for c in value):
        raise Failure("Service fields cannot contain control characters.")
    return value.replace("%", "%%")


def unit_value(value):
    return '"' + unit_text(value).replace("\\", "\\\\").replace('"', '\\"') + '"'


def service_create(request):
    name = request.get("name")
    if not isinstance(name, str) or not SERVICE_NAME_RE.fullmatch(name):
        raise Failure("Use letters, numbers, dashes or underscores for the service name.")
    user = request.get("user")
    if not isinstance(user, str):
        raise Failure("Invalid service user.")
    pwd.getpwnam(user)
    if not USER_RE.fullmatch(user):
        raise Failure("Invalid service user.")
    command = request.get("command")
    words = shlex.split(command) if isinstance(command, str) else []
    if not words or not os.path.isabs(words[0]) or not os.path.isfile(words[0]) or not os.access(words[0], os.X_OK):
        raise Failure("Use an absolute path to an executable on this device.")
    directory = request.get("directory")
    if not isinstance(directory, str) or not os.path.isabs(directory) or not os.path.isdir(directory):
        raise Failure("Use an existing absolute working directory.")
    # systemd takes WorkingDirectory= as it stands (a quoted path is "not
    # absolute"); only its specifiers need doubling.
    lines = ["[Unit]", "Description=Brisquel managed service", "", "[Service]", "Type=simple", "User=" + user,
             "WorkingDirectory=" + unit_text(directory), "ExecStart=:" + " ".join(unit_value(w) for w in words),
             "Restart=on-failure", "RestartSec=5", "", "[Install]", "WantedBy=multi-user.target"]
    unit = "brisquel-" + name + ".service"
    path = pathlib.Path(UNIT_DIR) / unit
    descriptor = os.open(str(path), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
    try:
        try:
            os.fchmod(descriptor, 0o644)
            os.write(descriptor, ("\n".join(lines) + "\n").encode("utf-8"))
        finally:
            os.close(descriptor)
        run(["systemctl", "daemon-reload"])
        run(["systemctl", "enable", "--now", unit], timeout=30)
    except BaseException:
        for undo in (["systemctl", "disable", "--now", unit], None, ["systemctl", "daemon-reload"]):
            try:
                if undo is None:
                    path.unlink()
                else:
                    run(undo, timeout=5, check=False)
            except Exception:
                pass
        raise
    return {"message": unit + " installed, started, and enabled at boot."}


ACTIONS = {
    "identity": identity, "status": status, "wifi_list": wifi_list, "wifi_connect": wifi_connect,
    "wifi_disconnect": wifi_disconnect, "wifi_power": wifi_power, "bluetooth_list": bluetooth_list,
    "bluetooth_scan": bluetooth_scan, "bluetooth_info": bluetooth_info, "bluetooth_action": bluetooth_action,
    "services": services, "services_catalog": services_catalog, "service_action": service_action,
    "service_logs": service_logs, "service_create": service_create,
}


def execute(request):
    action = request.get("action")
    handler = ACTIONS.get(action) if isinstance(action, str) else None
    if handler is None:
        raise Failure("Unsupported device action.")
    return handler(request)


# -- main -----------------------------------------------------------------------

def describe(error):
    if isinstance(error, subprocess.TimeoutExpired):
        return TIMEOUT_TEXT
    if isinstance(error, FileNotFoundError):
        return MISSING_TEXT
    if isinstance(error, PermissionError):
        return PERMISSION_TEXT
    if isinstance(error, KeyError) and error.args:
        return str(error.args[0])
    return str(error) or type(error).__name__


def hide(message, secrets):
    for secret in secrets:
        if secret:
            message = message.replace(secret, "[hidden]")
    return message


def main():
    request = {}
    secrets = []
    try:
        data = sys.stdin.buffer.read(INPUT_LIMIT).decode("utf-8", "replace")
        lines = data.splitlines()
        request = json.loads(lines[-1] if lines else "")
        if not isinstance(request, dict):
            raise Failure("Unsupported device action.")
        wifi_password = request.get("password")
        if isinstance(wifi_password, str):
            secrets.append(wifi_password)
        admin_password = request.pop("admin_password", "")
        if not isinstance(admin_password, str):
            admin_password = ""
        secrets.append(admin_password)
        elevate = request.pop("elevate", False) is True
        if elevate and os.geteuid() != 0:
            if "\n" in admin_password or "\r" in admin_password:
                raise Failure("Administrator password cannot contain line breaks.")
            program = "SOURCE=" + repr(SOURCE) + ";exec(SOURCE);main()"
            output = run(["sudo", "-S", "-k", "-p", "", "--", "python3", "-c", program],
                         data=admin_password + "\n" + json.dumps(request) + "\n", timeout=45)
            sys.stdout.write(output + "\n")
            sys.stdout.flush()
            return
        reply = {"ok": True}
        reply.update(execute(request))
    except BaseException as error:
        reply = {"ok": False, "error": cut(hide(describe(error), secrets))}
    sys.stdout.write(PREFIX + json.dumps(reply) + "\n")
    sys.stdout.flush()
