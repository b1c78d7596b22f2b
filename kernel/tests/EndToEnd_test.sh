#!/usr/bin/env bash
# End-to-end run of the installed engine: "cmake --install" of the build tree into a temporary
# root, a registry and run folder of the test's own, a configuration made with twcfg as an
# administrator would make it, and the service supervisor started as an administrator would.
# One engine run serves every check:
# - a ping of 127.0.0.1 reaches result.dat, the activity log and a LOGA request in Sys/Not;
# - a reversed ping of 127.0.0.1 (a reply counts as failure) whose failure action e-mails a
#   recipient: the alert reaches an SMTP server (aiosmtpd) on a loopback port of its own;
# - a TCP port check of the SMTP server's port reaches result.dat as a success;
# - with the logging, statistics and web defaults of a new configuration the engine writes
#   the text log in Logs, the SQLite statistical database (read back with sqlite3) and the
#   web pages, which headless Chromium opens without errors;
# - a remote command check of this computer and an SSH script check against a private sshd
#   (its host key accepted into the engine's known-hosts file) run their runner programs and
#   reach result.dat;
# - a web site check of a python3 web server and an FTP check of pyftpdlib succeed;
# - a temperature probe check of a sensor unit that the same web server plays succeeds, and
# - an SMPP check logs on to a python3 SMPP server, and a serial device check reads a device
#   on a socat pseudo-terminal pair; the reversed ping's SMS action reaches the web server as
#   an HTTP SMS provider;
#   its probe log, a text file, holds the header and the value;
# - an SMTP check of the SMTP server and a POP3 check of dovecot succeed;
# - the reversed ping's instant-message action reaches bob on prosody over TLS (a slixmpp
#   client receives it) and its response becomes the activity log's system message;
# - a disk-space check of "C:" of this computer and a file pattern check reach result.dat;
# - a memory check, a process check of kvstwkrn and a performance counter check of this
#   computer run through the probe library and reach result.dat;
# - an SNMP GET check of a fixed value of a private snmpd succeeds, and so does an SNMP trap
#   check once a trap sent with snmptrap reaches the engine's trap receiver;
# - a query check on an SQLite file and a PowerShell check run by /bin/sh reach result.dat;
# - a desktop user of a group given the engine's files by setup-host.sh writes detail and
#   availability reports over the statistical database in XML, HTML and CSV, clicks the report
#   wizard through offscreen to a report that reaches the SMTP server, and writes one check's
#   history with KvRgChk; both reports are opened through a recording xdg-open;
# - the share wizard, run as root offscreen, shares the root with that group on a private smbd
#   (registry shares) and writes Sys/Os/Share.ini; smbclient lists the share, and the member
#   reads the root through it;
# - no assertion failure and no error is recorded in the debug folder;
# - Ctrl-C (SIGINT to the foreground process group) stops service and kernel cleanly and
#   leaves the closed pages in place.
#
# usage: EndToEnd_test.sh BUILD_DIR. Exit 0 pass, 1 fail, 77 skipped (not root: no ICMP; or a
# peer program missing, which fails under CI=true).
set -uo pipefail

build=${1:?usage: EndToEnd_test.sh BUILD_DIR}
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
skip=77
in_ci() { [ "${CI:-}" = true ]; }
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: the ping check needs root (ICMP sockets)"
  in_ci && exit 1
  exit $skip
fi

tmp=$(mktemp -d /tmp/tw-endtoend-XXXXXX)
root=$tmp/root
service_pid=
sink_pid=
http_pid=
sshd_pid=
site_pid=
ftp_pid=
snmpd_pid=
pop3_pid=
xmpp_pid=
bob_pid=
smpp_pid=
socat_pid=
device_pid=
smbd_pid=
dcerpcd_pid=
report_accounts=
failures=0
skipped=()

cleanup() {
  if [ -n "$service_pid" ]; then
    kill -KILL -- "-$service_pid" 2>/dev/null
    wait "$service_pid" 2>/dev/null
  fi
  for pid in $sink_pid $http_pid $sshd_pid $site_pid $ftp_pid $snmpd_pid $pop3_pid $bob_pid $xmpp_pid \
      $smpp_pid $device_pid $socat_pid $smbd_pid $dcerpcd_pid; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  if [ -n "$report_accounts" ]; then
    flock /tmp/tarrowind-test-accounts.lock userdel "$report_user" 2>/dev/null
    flock /tmp/tarrowind-test-accounts.lock groupdel "$report_group" 2>/dev/null
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Polls every 100 ms until the command succeeds or the seconds are up.
wait_for() {
  local seconds=$1
  shift
  local end=$((SECONDS + seconds))
  until "$@"; do
    [ $SECONDS -ge "$end" ] && return 1
    sleep 0.1
  done
}

# ---- Peers -----------------------------------------------------------------------------------
# The Debian python3 (another one first on PATH may lack the Debian modules).
python=/usr/bin/python3
have_smtp=
if [ -x $python ] && $python -c 'import aiosmtpd' 2>/dev/null; then have_smtp=1; else
  skipped+=("the e-mail alert (python3-aiosmtpd is missing)"); fi
have_sqlite=
if command -v sqlite3 >/dev/null; then have_sqlite=1; else
  skipped+=("the statistical database rows (sqlite3 is missing)"); fi
chromium=$(command -v chromium || command -v chromium-browser || true)
[ -n "$chromium" ] && [ -x $python ] || skipped+=("the pages in a browser (chromium is missing)")
have_ftp=
if [ -x $python ] && $python -c 'import pyftpdlib' 2>/dev/null; then have_ftp=1; else
  skipped+=("the FTP check (python3-pyftpdlib is missing)"); fi
have_pop3=
if [ -x /usr/sbin/dovecot ] && getent passwd nobody >/dev/null; then have_pop3=1; else
  skipped+=("the POP3 check (dovecot-pop3d is missing)"); fi
have_xmpp=
if [ -x /usr/bin/prosody ] && getent passwd prosody >/dev/null && [ -x $python ] &&
  $python -c 'import slixmpp' 2>/dev/null; then have_xmpp=1; else
  skipped+=("the instant-message alert (prosody or python3-slixmpp is missing)"); fi
have_socat=
if command -v socat >/dev/null; then have_socat=1; else
  skipped+=("the serial device check (socat is missing)"); fi
have_samba=1
for program in /usr/sbin/smbd /usr/libexec/samba/samba-dcerpcd /usr/bin/smbclient /usr/bin/net \
    /usr/bin/testparm /usr/bin/smbpasswd; do
  [ -x "$program" ] || have_samba=
done
[ -n "$have_samba" ] || skipped+=("the share wizard on a private smbd (samba or smbclient is missing)")
free_port() {
  $python -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
# The stored form of a password: a key of three bytes, then each byte plus its key byte.
scrambled() {
  $python -c 'import sys; k = (0x17, 0x2A, 0x05)
print("".join("%02X" % b for b in k) + "".join("%02X" % ((c + k[i % 3]) & 0xFF)
      for i, c in enumerate(sys.argv[1].encode())))' "$1"
}

# ---- Install ---------------------------------------------------------------------------------
if ! TARROWIND_NO_HOST_SETUP=1 cmake --install "$build" --prefix "$root" >"$tmp/install.log" 2>&1; then
  cat "$tmp/install.log"
  echo "FAIL: cmake --install"
  exit 1
fi
for program in kvstwkrn kvstwsvc twcfg; do
  [ -x "$root/Program/$program" ] || fail "Program/$program not installed"
done
for folder in Configuration Logs Sys/Not Sys/Res Sys/Act Sys/Ctrl Sys/tmp Sys/Tpl/Web Sys/Os \
  web scripts "Report Definitions"; do
  [ -d "$root/$folder" ] || fail "folder $folder not installed"
done
for folder in Sys/Not Configuration; do
  mode=$(stat -c %a "$root/$folder")
  [ "$mode" = 750 ] || fail "$folder has mode $mode, not 750"
done
for file in Sys/Tpl/Web/main_top.htm Sys/Tpl/Web/main_closed.htm web/css/tarrowind.css \
  web/stylesheets/default.xsl; do
  [ -f "$root/$file" ] || fail "$file not installed"
done
[ $failures -eq 0 ] || exit 1

# ---- SMTP server -----------------------------------------------------------------------------
# aiosmtpd on a port the system picks, each received message a file of a Maildir.
maildir=$tmp/Maildir
smtp_port=
if [ -n "$have_smtp" ]; then
  cat >"$tmp/smtp_sink.py" <<'EOF'
import asyncio, os, sys
from aiosmtpd.handlers import Mailbox
from aiosmtpd.smtp import SMTP

async def main(maildir, port_file):
    loop = asyncio.get_running_loop()
    server = await loop.create_server(
        lambda: SMTP(Mailbox(maildir), hostname="127.0.0.1"), "127.0.0.1", 0)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.sockets[0].getsockname()[1]))
    os.rename(port_file + ".tmp", port_file)
    await server.serve_forever()

asyncio.run(main(sys.argv[1], sys.argv[2]))
EOF
  $python "$tmp/smtp_sink.py" "$maildir" "$tmp/smtp.port" >"$tmp/smtp.log" 2>&1 &
  sink_pid=$!
  if wait_for 30 test -s "$tmp/smtp.port"; then
    smtp_port=$(cat "$tmp/smtp.port")
  else
    cat "$tmp/smtp.log"
    echo "FAIL: the SMTP server did not start"
    exit 1
  fi
fi

# ---- Web and FTP servers ---------------------------------------------------------------------
# A page for the web site check and a file for the FTP check (anonymous), each on a port the
# system picks.
site=$tmp/site
mkdir -p "$site"
echo '<html><body>Tarrowind end to end</body></html>' >"$site/index.html"
echo 'end to end file' >"$site/readme.txt"
# The pages of a sensor unit with one temperature probe in Fahrenheit.
mkdir -p "$site/unit"
cat >"$site/unit/xmlconfig" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<Sensatronics id="1"><Unit><Name>End to end unit</Name></Unit>
<Group id="1"><Probe id="1" type="Temperature"><Name>Rack</Name><Units>F</Units></Probe></Group>
</Sensatronics>
EOF
cat >"$site/unit/xmldata" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<Sensatronics id="1"><Group id="1"><Probe id="1"><Value>68.0</Value></Probe></Group></Sensatronics>
EOF
cat >"$tmp/serve.py" <<'EOF'
import functools, http.server, os, sys
kind, root, port_file = sys.argv[1:4]
if kind == "http":
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=root)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    port = server.server_address[1]
else:
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import FTPServer
    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(root)
    FTPHandler.authorizer = authorizer
    server = FTPServer(("127.0.0.1", 0), FTPHandler)
    port = server.socket.getsockname()[1]
with open(port_file + ".tmp", "w") as f:
    f.write(str(port))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
EOF
$python "$tmp/serve.py" http "$site" "$tmp/site.port" >"$tmp/site.log" 2>&1 &
site_pid=$!
if [ -n "$have_ftp" ]; then
  $python "$tmp/serve.py" ftp "$site" "$tmp/ftp.port" >"$tmp/ftp.log" 2>&1 &
  ftp_pid=$!
fi
if ! wait_for 30 test -s "$tmp/site.port"; then
  cat "$tmp/site.log"
  echo "FAIL: the web server did not start"
  exit 1
fi
site_port=$(cat "$tmp/site.port")
ftp_port=
if [ -n "$have_ftp" ]; then
  if ! wait_for 30 test -s "$tmp/ftp.port"; then
    cat "$tmp/ftp.log"
    echo "FAIL: the FTP server did not start"
    exit 1
  fi
  ftp_port=$(cat "$tmp/ftp.port")
fi

# ---- POP3 and XMPP servers -------------------------------------------------------------------
# dovecot with one empty mailbox (tuser/tpass), its mail processes run as nobody.
pop3_port=
if [ -n "$have_pop3" ]; then
  pop=$tmp/dovecot
  mkdir -p "$pop/vmail/tuser/Maildir/new" "$pop/vmail/tuser/Maildir/cur" "$pop/vmail/tuser/Maildir/tmp"
  chown -R nobody: "$pop/vmail"
  chmod 0755 "$tmp" "$pop"
  echo 'tuser:{PLAIN}tpass' >"$pop/users"
  pop3_port=$(free_port)
  cat >"$pop/dovecot.conf" <<EOF
base_dir = $pop/run
state_dir = $pop/state
log_path = $pop/dovecot.log
protocols = pop3
listen = 127.0.0.1
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain login
mail_location = maildir:~/Maildir
default_internal_user = dovecot
default_login_user = dovenull
passdb {
  driver = passwd-file
  args = scheme=PLAIN $pop/users
}
userdb {
  driver = static
  args = uid=$(id -u nobody) gid=$(id -g nobody) home=$pop/vmail/%u
}
service pop3-login {
  inet_listener pop3 {
    address = 127.0.0.1
    port = $pop3_port
  }
  inet_listener pop3s {
    port = 0
  }
}
EOF
  /usr/sbin/dovecot -F -c "$pop/dovecot.conf" >"$pop/dovecot.out" 2>&1 &
  pop3_pid=$!
  if ! wait_for 30 bash -c "exec 3<>/dev/tcp/127.0.0.1/$pop3_port" 2>/dev/null; then
    cat "$pop/dovecot.out" "$pop/dovecot.log" 2>/dev/null
    echo "FAIL: dovecot did not start"
    exit 1
  fi
fi

# prosody for test.lan with encryption required, its certificate trusted through the engine's
# CA file; bob logged in by slixmpp writes what he receives.
xmpp_port=
if [ -n "$have_xmpp" ]; then
  xmpp=$tmp/prosody
  mkdir -p "$xmpp/data" "$xmpp/certs"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=test.lan \
    -addext subjectAltName=DNS:test.lan -keyout "$xmpp/test.lan.key" -out "$xmpp/test.lan.pem" \
    >"$xmpp/openssl.log" 2>&1 || { cat "$xmpp/openssl.log"; echo "FAIL: openssl"; exit 1; }
  xmpp_port=$(free_port)
  cat >"$xmpp/prosody.cfg.lua" <<EOF
pidfile = "$xmpp/prosody.pid"
data_path = "$xmpp/data"
certificates = "$xmpp/certs"
log = { debug = "$xmpp/prosody.log"; error = "*console" }
interfaces = { "127.0.0.1" }
c2s_ports = { $xmpp_port }
c2s_require_encryption = true
authentication = "internal_hashed"
ssl = { certificate = "$xmpp/test.lan.pem"; key = "$xmpp/test.lan.key" }
modules_enabled = { "roster"; "saslauth"; "tls"; "disco"; "ping"; "presence"; "message"; "iq" }
modules_disabled = { "s2s"; "posix" }
VirtualHost "test.lan"
  ssl = { certificate = "$xmpp/test.lan.pem"; key = "$xmpp/test.lan.key" }
EOF
  chmod 0755 "$tmp"
  chown -R prosody: "$xmpp"
  for account in alice:alicepw bob:bobpw; do
    prosodyctl --config "$xmpp/prosody.cfg.lua" register "${account%%:*}" test.lan "${account#*:}" \
      >>"$xmpp/prosodyctl.log" 2>&1 || { cat "$xmpp/prosodyctl.log"; echo "FAIL: prosodyctl"; exit 1; }
  done
  prosody --config "$xmpp/prosody.cfg.lua" -F >"$xmpp/prosody.out" 2>&1 &
  xmpp_pid=$!
  if ! wait_for 30 bash -c "exec 3<>/dev/tcp/127.0.0.1/$xmpp_port" 2>/dev/null; then
    cat "$xmpp/prosody.out"
    echo "FAIL: prosody did not start"
    exit 1
  fi
  cat >"$xmpp/bob.py" <<'EOF'
import asyncio, logging, sys, slixmpp
logging.disable(logging.CRITICAL)
port, ca, out, ready = sys.argv[1:5]
class Bob(slixmpp.ClientXMPP):
    def __init__(self):
        super().__init__("bob@test.lan/e2e", "bobpw")
        self.ca_certs = ca
        self.add_event_handler("session_start", self.start)
        self.add_event_handler("message", self.message)
    async def start(self, _):
        self.send_presence()
        await self.get_roster()
        open(ready, "w").write("ready\n")
    def message(self, m):
        if m["type"] in ("chat", "normal"):
            with open(out, "a") as f:
                f.write("%s\t%s\n" % (m["from"].bare, " ".join(m["body"].split())))
bob = Bob()
bob.connect(address=("127.0.0.1", int(port)))
asyncio.get_event_loop().run_forever()
EOF
  $python "$xmpp/bob.py" "$xmpp_port" "$xmpp/test.lan.pem" "$tmp/bob.txt" "$tmp/bob.ready" \
    >"$tmp/bob.log" 2>&1 &
  bob_pid=$!
  if ! wait_for 30 test -s "$tmp/bob.ready"; then
    cat "$tmp/bob.log"
    echo "FAIL: bob did not log in"
    exit 1
  fi
  cp "$xmpp/test.lan.pem" "$root/Configuration/ca.pem"
fi

# ---- SMPP server, serial device, SMS provider ------------------------------------------------
# An SMPP 3.4 server that accepts the bind of system id "tarrow" with an empty password.
cat >"$tmp/smpp.py" <<'EOF'
import os, socket, struct, sys, threading
def handle(conn):
    data = b""
    while True:
        chunk = conn.recv(4096)
        if not chunk: break
        data += chunk
        while len(data) >= 16 and len(data) >= struct.unpack(">I", data[:4])[0]:
            length, command, _, seq = struct.unpack(">IIII", data[:16])
            body, data = data[16:length], data[length:]
            if command in (1, 2, 9):
                system_id, password = body.split(b"\0")[:2]
                status = 0 if (system_id, password) == (b"tarrow", b"") else 0x0E
                conn.sendall(struct.pack(">IIII", 21, 0x80000000 | command, status, seq) + b"SMSC\0")
            elif command == 6:
                conn.sendall(struct.pack(">IIII", 16, 0x80000006, 0, seq))
    conn.close()
listener = socket.socket(); listener.bind(("127.0.0.1", 0)); listener.listen(8)
with open(sys.argv[1] + ".tmp", "w") as f: f.write(str(listener.getsockname()[1]))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
while True: threading.Thread(target=handle, args=(listener.accept()[0],), daemon=True).start()
EOF
$python "$tmp/smpp.py" "$tmp/smpp.port" >"$tmp/smpp.log" 2>&1 &
smpp_pid=$!
wait_for 30 test -s "$tmp/smpp.port" || { cat "$tmp/smpp.log"; echo "FAIL: the SMPP server did not start"; exit 1; }
smpp_port=$(cat "$tmp/smpp.port")
# A device on one end of a pseudo-terminal pair that reports a temperature every 100 ms; the
# serial check opens the other end.
if [ -n "$have_socat" ]; then
  socat pty,raw,echo=0,link="$tmp/ttyA" pty,raw,echo=0,link="$tmp/ttyB" 2>"$tmp/socat.log" &
  socat_pid=$!
  wait_for 20 test -e "$tmp/ttyA" -a -e "$tmp/ttyB" || { echo "FAIL: socat made no pty pair"; exit 1; }
  $python -c 'import os, sys, time, tty
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY); tty.setraw(fd)
while True:
    os.write(fd, b"T=21C\r\n"); time.sleep(0.1)' "$tmp/ttyB" >"$tmp/device.log" 2>&1 &
  device_pid=$!
fi
# The web server of the web site check is the SMS provider too: "/send" answers its file.
echo 'OK: message queued' >"$site/send"

# ---- Samba server ----------------------------------------------------------------------------
# A private smbd with its RPC helper on a free loopback port for the share wizard, every state,
# lock and password file below $tmp/samba, registry shares on. Started now, so that it is ready
# when the engine has run.
smb_port=
if [ -n "$have_samba" ]; then
  smb=$tmp/samba
  mkdir -p "$smb/lock" "$smb/state" "$smb/cache" "$smb/private" "$smb/run" "$smb/ncalrpc"
  smb_port=$(free_port)
  cat >"$smb/smb.conf" <<EOF
[global]
  workgroup = TESTGRP
  netbios name = E2ESRV
  server role = standalone server
  interfaces = lo
  bind interfaces only = yes
  smb ports = $smb_port
  disable netbios = yes
  lock directory = $smb/lock
  state directory = $smb/state
  cache directory = $smb/cache
  private dir = $smb/private
  pid directory = $smb/run
  ncalrpc dir = $smb/ncalrpc
  binddns dir = $smb/private
  log file = $smb/log.%m
  passdb backend = tdbsam:$smb/private/passdb.tdb
  load printers = no
  printcap name = /dev/null
  disable spoolss = yes
  map to guest = never
  rpc start on demand helpers = no
  registry shares = yes
EOF
  /usr/libexec/samba/samba-dcerpcd --libexec-rpcds -s "$smb/smb.conf" --foreground --debug-stdout \
    >"$smb/dcerpcd.out" 2>&1 &
  dcerpcd_pid=$!
  # Never --no-process-group: on its stop smbd would signal this script's process group.
  /usr/sbin/smbd -s "$smb/smb.conf" --foreground --debug-stdout >"$smb/smbd.out" 2>&1 &
  smbd_pid=$!
fi
# Listening is not enough: shares are listed once the share-listing pipe exists.
smbd_up() { bash -c "exec 3<>/dev/tcp/127.0.0.1/$smb_port" 2>/dev/null && [ -S "$smb/ncalrpc/np/srvsvc" ]; }

# ---- Registry, run folder, configuration -------------------------------------------------------
export TARROWIND_REGISTRY=$tmp/registry.reg
export TARROWIND_RUNDIR=$tmp/run
mkdir -m 0750 "$TARROWIND_RUNDIR"
# The debug folder exists, so that the engine writes its error log and assertion records.
export TARROWIND_DEBUGDIR=$tmp/kvdebug
mkdir -m 0750 "$TARROWIND_DEBUGDIR"
printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Korvane\\Tarrowind]\n"Engine0"="EndToEnd"\n"Engine0Root"="%s/"\n' \
  "$root" >"$TARROWIND_REGISTRY"

# The tree and the primary mail server; every other setting keeps the default of a new
# configuration (text log, statistical database and web pages on).
cat >"$tmp/tree.ini" <<'EOF'
[Nodes 1]
ID=1
Name=EndToEnd
Type=1
ParentID=0

[Nodes 2]
ID=2
Name=Loopback ping
Type=10
ParentID=1
Position=0
ScanInterval=300
Text5=127.0.0.1
Text7=2000

[Nodes 3]
ID=3
Name=Alerts
Type=1
ParentID=1
Position=1

[Nodes 4]
ID=4
Name=Reversed ping
Type=10
ParentID=3
Position=0
ScanInterval=300
ReverseResult=1
Text5=127.0.0.1
Text7=2000
EOF
# The web site check searches its page for a text; the FTP check finds its file.
cat >>"$tmp/tree.ini" <<EOF

[Nodes 7]
ID=7
Name=Web site
Type=33
ParentID=1
Position=4
ScanInterval=300
Text5=127.0.0.1:$site_port
Text6=1000000
Text8=index.html
Text9=end to end

[Nodes 12]
ID=12
Name=Rack temperature
Type=41
ParentID=1
Position=6
ScanInterval=300
Text5=127.0.0.1:$site_port/unit
Text6=0000011
Text7=42
Text8=1
Text9=15|25
Text11=1||||||<TARROWROOT>Logs/Probes.txt||,
EOF
if [ -n "$ftp_port" ]; then
  cat >>"$tmp/tree.ini" <<EOF

[Nodes 8]
ID=8
Name=FTP site
Type=34
ParentID=1
Position=5
ScanInterval=300
Text5=127.0.0.1:$ftp_port
Text6=1001000
Text1=anonymous
Text8=readme.txt
EOF
fi
# Checks of this computer: the used space of drive C: (the top folder) at most 100 percent, and
# a pattern in a file.
printf 'engine log\nstate: READY\n' >"$tmp/win32-pattern.txt"
cat >>"$tmp/tree.ini" <<EOF

[Nodes 2001]
ID=2001
Name=Disk C
Type=20
ParentID=1
Position=2001
ScanInterval=300
Text5=localhost
Text6=0U2
Text7=100
Text8=C:

[Nodes 2002]
ID=2002
Name=File pattern
Type=60
ParentID=1
Position=2002
ScanInterval=300
Text6=010
Text7=$tmp/win32-pattern.txt
Text8=ready
EOF
# Probe library checks of this computer: at least 1 MB of available memory, the kernel's own
# process, and two counters.
cat >>"$tmp/tree.ini" <<EOF

[Nodes 2003]
ID=2003
Name=Memory
Type=170
ParentID=1
Position=2003
ScanInterval=300
Text5=localhost
Text6=0
Text7=1

[Nodes 2004]
ID=2004
Name=Kernel process
Type=190
ParentID=1
Position=2004
ScanInterval=300
Text5=localhost
Text6=000
Text7=kvstwkrn.exe

[Nodes 2005]
ID=2005
Name=Counters
Type=320
ParentID=1
Position=2005
ScanInterval=300
Text5=localhost
Text7=System::Processes > 0; Memory::Available MBytes >= 1
EOF
# An SMPP log-on, a serial device whose report is read and matched, and the HTTP SMS provider
# of the reversed ping's SMS action.
cat >>"$tmp/tree.ini" <<EOF

[Nodes 17]
ID=17
Name=SMPP server
Type=340
ParentID=1
Position=17
ScanInterval=300
Text5=127.0.0.1
Text7=$smpp_port
Text6=1
Text1=tarrow

[SmsSettings]
Enabled=1
Protocol=1
ProviderUrl=http://127.0.0.1:$site_port/send?to=<%RECIPIENT%>&text=<%MESSAGE%>
SuccessResponse=message QUEUED
EOF
if [ -n "$have_socat" ]; then
  cat >>"$tmp/tree.ini" <<EOF

[Nodes 18]
ID=18
Name=Serial device
Type=260
ParentID=1
Position=18
ScanInterval=300
Text5=$tmp/ttyA
Text6=01
Text10=t=21
Text11=3000
EOF
fi
if [ -n "$smtp_port" ]; then
  cat >>"$tmp/tree.ini" <<EOF

[Nodes 15]
ID=15
Name=SMTP server
Type=32
ParentID=1
Position=6
ScanInterval=300
Text5=127.0.0.1
Text6=0000
Text7=$smtp_port
EOF
fi
if [ -n "$pop3_port" ]; then
  cat >>"$tmp/tree.ini" <<EOF

[Nodes 16]
ID=16
Name=POP3 server
Type=31
ParentID=1
Position=7
ScanInterval=300
Text5=127.0.0.1
Text6=0000
Text7=$pop3_port
Text1=tuser
Text3=$(scrambled tpass)
EOF
fi
if [ -n "$xmpp_port" ]; then
  cat >>"$tmp/tree.ini" <<EOF

[MsnSettings]
Enabled=1
Server=127.0.0.1
Port=$xmpp_port
Account=alice@test.lan
Password=$(scrambled alicepw)
EOF
fi
if [ -n "$smtp_port" ]; then
  cat >>"$tmp/tree.ini" <<EOF

[SmtpSettings -1]
Primary=-1
Enabled=1
Server=127.0.0.1
Port=$smtp_port
SenderAddress=tarrowind@example.test
SenderName=Tarrowind EndToEnd

[Nodes 10]
ID=10
Name=SMTP port
Type=30
ParentID=1
Position=2
ScanInterval=300
Text5=127.0.0.1
Text6=00
Text7=$smtp_port
EOF
fi
# ---- Runner checks ---------------------------------------------------------------------------
# A remote command run on this computer by Relaykit, and an SSH script run by Tunnelkit00 on a
# private sshd (root with a key below the root folder; the unknown host key accepted).
for program in Relaykit Tunnelkit00 Ferrykit00; do
  [ -x "$root/Program/$program" ] || fail "Program/$program not installed"
done
[ "$(stat -c %h "$root/Program/Tunnelkit00" 2>/dev/null)" = 2 ] || fail "Tunnelkit00 is no hard link"
cat >>"$tmp/tree.ini" <<'EOF'

[Nodes 5]
ID=5
Name=Remote command here
Type=280
ParentID=1
Position=2
ScanInterval=300
Text8=echo success: up data: 7
Text11=20000
EOF
ssh_port=
if [ -x /usr/sbin/sshd ] && [ -x /usr/bin/ssh-keygen ]; then
  mkdir -p "$tmp/sshd/keys" /run/sshd
  ssh-keygen -q -t ed25519 -N '' -f "$tmp/sshd/host" && ssh-keygen -q -t ed25519 -N '' -f "$tmp/sshd/client"
  cp "$tmp/sshd/client.pub" "$tmp/sshd/keys/root"
  install -m 600 "$tmp/sshd/client" "$root/Configuration/e2e_client_key"
  install -m 600 /dev/null "$root/Configuration/known_hosts"
  ssh_port=$($python -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  printf '%s\n' "Port $ssh_port" "ListenAddress 127.0.0.1" "HostKey $tmp/sshd/host" \
    "PidFile $tmp/sshd/sshd.pid" "AuthorizedKeysFile $tmp/sshd/keys/%u" "StrictModes no" \
    "PasswordAuthentication no" "PermitRootLogin prohibit-password" "UsePAM no" "AllowUsers root" \
    >"$tmp/sshd/sshd_config"
  /usr/sbin/sshd -D -e -f "$tmp/sshd/sshd_config" 2>"$tmp/sshd/sshd.log" &
  sshd_pid=$!
  wait_for 20 grep -q "Server listening on 127.0.0.1 port $ssh_port" "$tmp/sshd/sshd.log" ||
    { cat "$tmp/sshd/sshd.log"; echo "FAIL: sshd did not start"; exit 1; }
  cat >>"$tmp/tree.ini" <<EOF

[Nodes 6]
ID=6
Name=SSH script
Type=43
ParentID=1
Position=3
ScanInterval=300
Text5=127.0.0.1
Text7=$ssh_port
Text1=root
Text6=11
Text8=<TARROWROOT>Configuration/e2e_client_key
Text9=echo success: remote data: 42
Text10=20000
EOF
else
  skipped+=("the SSH script check (openssh-server is missing)")
fi
unset TARROWIND_KNOWN_HOSTS
runners_ok() {
  grep -q '^5=1||.*||7||up$' "$root/Sys/Res/result.dat" 2>/dev/null &&
    { [ -z "$ssh_port" ] || grep -q '^6=1||.*||42||remote$' "$root/Sys/Res/result.dat" 2>/dev/null; }
}

# ---- Database and script checks --------------------------------------------------------------
# A query check on an SQLite file named by an Access connection text, and a PowerShell check
# whose PowerShellCmd is /bin/sh (Debian has no PowerShell).
$python - "$root/Configuration/stock.mdb" <<'EOF'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.executescript("CREATE TABLE stock (item TEXT, count INTEGER); INSERT INTO stock VALUES ('bolts', 12);")
db.commit()
EOF
printf '#!/bin/sh\necho "success: got $1 data: 5"\n' >"$root/scripts/e2e.ps1"
cat >>"$tmp/tree.ini" <<'EOF'

[Nodes 13]
ID=13
Name=Stock query
Type=111
ParentID=1
Position=6
ScanInterval=300
Text7=Driver={Microsoft Access Driver (*.mdb)};DBQ=<TARROWROOT>Configuration\stock.mdb
Text8=SELECT item, count FROM stock
Text9=count
Text10=10
Text11=5
Text12=1

[Nodes 14]
ID=14
Name=PowerShell script
Type=290
ParentID=1
Position=7
ScanInterval=300
Text7=<TARROWROOT>scripts/e2e.ps1
Text9=a b

[AdvancedSettings 7]
Value=PowerShellCmd:=/bin/sh
EOF
scripts_ok() {
  grep -q '^13=1||.*||12||Response matched successfully, response=\[12\]$' "$root/Sys/Res/result.dat" 2>/dev/null &&
    grep -q '^14=1||.*||5||got a b$' "$root/Sys/Res/result.dat" 2>/dev/null
}

# The SNMP trap receiver on a free port of 127.0.0.1, and a trap check that accepts a value
# above 80 of one OID from 127.0.0.1.
snmptrap_tool=$(command -v snmptrap || true)
[ -n "$snmptrap_tool" ] || skipped+=("the SNMP trap check (snmptrap is missing)")
trap_port=$($python -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >>"$tmp/tree.ini" <<EOF

[Nodes 9]
ID=9
Name=Trap check
Type=42
ParentID=1
Position=2
Text5=127.0.0.1
Text6=11
Text8=1.3.6.1.4.1.99999.1.1.0
Text9=80
Text10=5

[AdvancedSettings 6]
Value=Enabled:=1;;Port:=$trap_port;;AllCommunities:=1;;DefaultStatus:=8
EOF
printf '\n[HKEY_LOCAL_MACHINE\\Software\\Korvane\\Tarrowind\\Server]\n"SnmpTrapRcvAddress"="127.0.0.1"\n' \
  >>"$TARROWIND_REGISTRY"

# A private snmpd on a free UDP port of 127.0.0.1 with one fixed value, and an SNMP GET check
# that expects it.
snmpd_port=
if [ -x /usr/sbin/snmpd ] && [ -x /usr/bin/snmpget ]; then
  snmpd_port=$($python -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  mkdir -p "$tmp/snmpd"
  printf '%s\n' "agentaddress udp:127.0.0.1:$snmpd_port" "rocommunity public 127.0.0.1" \
    "override .1.3.6.1.4.1.99999.1.1.0 integer 42" >"$tmp/snmpd/snmpd.conf"
  SNMP_PERSISTENT_DIR=$tmp/snmpd/persist /usr/sbin/snmpd -f -C -c "$tmp/snmpd/snmpd.conf" -m : \
    -Lf "$tmp/snmpd/snmpd.log" -p "$tmp/snmpd/snmpd.pid" &
  snmpd_pid=$!
  # UDP: up once a GET is answered.
  snmpd_up() {
    /usr/bin/snmpget -m : -v2c -c public -t 0.3 -r 0 "127.0.0.1:$snmpd_port" .1.3.6.1.2.1.1.3.0 \
      >/dev/null 2>&1
  }
  wait_for 30 snmpd_up || { cat "$tmp/snmpd/snmpd.log"; echo "FAIL: snmpd did not start"; exit 1; }
  cat >>"$tmp/tree.ini" <<EOF

[Nodes 11]
ID=11
Name=SNMP value
Type=37
ParentID=1
Position=6
ScanInterval=300
Text5=127.0.0.1
Text6=0
Text7=public
Text8=.1.3.6.1.4.1.99999.1.1.0
Text9=42
Text10=1
Text12=$snmpd_port
EOF
else
  skipped+=("the SNMP GET check (snmpd is missing)")
fi
"$root/Program/twcfg" init EndToEnd >/dev/null || { echo "FAIL: twcfg init"; exit 1; }
"$root/Program/twcfg" import "$tmp/tree.ini" || { echo "FAIL: twcfg import"; exit 1; }
# The failure actions of the reversed ping: e-mail to one recipient (the first action flag), an
# SMS to one number (the fifth) and an instant message to bob (the eleventh).
"$root/Program/twcfg" set 4 "ActionFlags=1 0 0 0 1 0 0 0 0 0 1" EmailOnFailure=ops@example.test \
  SmsOnFailure=+491701234567 MessengerOnFailure=bob@test.lan ||
  { echo "FAIL: twcfg set"; exit 1; }
"$root/Program/twcfg" check >"$tmp/check.log" || { cat "$tmp/check.log"; echo "FAIL: twcfg check"; exit 1; }

# ---- Run -------------------------------------------------------------------------------------
# A process group of its own, as a terminal gives the foreground job.
setsid "$root/Program/kvstwsvc" >"$tmp/service.log" 2>&1 &
service_pid=$!
started=$SECONDS
started_epoch=$(date +%s)

result_ok() { grep -q '^2=1||.*||Reply from 127\.0\.0\.1, time=\[[0-9]*ms\], TTL=\[[0-9]*\]$' \
  "$root/Sys/Res/result.dat" 2>/dev/null; }
tcp_ok() { [ -z "$smtp_port" ] || grep -q '^10=1||.*||Server is available$' "$root/Sys/Res/result.dat" 2>/dev/null; }
reversed_ok() { grep -q '^4=3||' "$root/Sys/Res/result.dat" 2>/dev/null; }
site_ok() {
  grep -q '^7=1||.*||Web site available, text pattern found in page$' "$root/Sys/Res/result.dat" 2>/dev/null
}
# The probe converted to Celsius, and its probe log with the header and the one value. The
# published explanation has its degree sign made printable.
probe_ok() {
  local log=$root/Logs/Probes.txt
  grep -q '^12=1||.*||Probe \[1-Rack\]: Current temperature value \[20\.0 [^ ]*C\] is in \[15 [^ ]*C\] and \[25 [^ ]*C\] range$' \
    "$root/Sys/Res/result.dat" 2>/dev/null &&
    [ "$(head -n 1 "$log" 2>/dev/null)" = "Time,Time String,Device,ProbeID,ProbeName,ProbeUnits,Value" ] &&
    [ "$(wc -l <"$log")" -eq 2 ] &&
    grep -q "^[0-9]*,[^,]*,127\.0\.0\.1:$site_port/unit,1,Rack,°C,20\.0\$" "$log"
}
ftp_ok() {
  [ -z "$ftp_port" ] ||
    grep -q '^8=1||.*||File was found on host in specified directory$' "$root/Sys/Res/result.dat" 2>/dev/null
}
snmp_get_ok() {
  [ -z "$snmpd_port" ] ||
    grep -q '^11=1||.*||42||Response matched successfully, response=\[42\]$' "$root/Sys/Res/result.dat" 2>/dev/null
}
win32_ok() {
  grep -q '^2001=1||.*||Used disk space on drive \\\\localhost\\C\$=\[[0-9]* %\], maximum allowed=\[100 %\]$' \
    "$root/Sys/Res/result.dat" 2>/dev/null &&
    grep -q '^2002=1||.*||File exists, pattern matched$' "$root/Sys/Res/result.dat" 2>/dev/null
}
mail_checks_ok() {
  { [ -z "$smtp_port" ] ||
    grep -q '^15=1||.*||SMTP server \[127\.0\.0\.1\] is available' "$root/Sys/Res/result.dat" 2>/dev/null; } &&
    { [ -z "$pop3_port" ] ||
      grep -q '^16=1||.*||POP3 server \[127\.0\.0\.1\] is available, there are \[0\] messages in mailbox \[tuser\]$' \
        "$root/Sys/Res/result.dat" 2>/dev/null; }
}
# bob's message, and the queue thread's response turned into the activity log's system message.
xmpp_ok() {
  [ -z "$xmpp_port" ] && return 0
  grep -q '^alice@test\.lan	.*Reversed ping' "$tmp/bob.txt" 2>/dev/null &&
    grep -qF '||SYSTEM ALERT: Live Messenger notification message successfully sent, recipient=[bob@test.lan]' \
      "$root/Sys/Act/actlog.dat" 2>/dev/null
}
wmi_ok() {
  local results=$root/Sys/Res/result.dat
  grep -q '^2003=1||.*||Available memory=\[[0-9]* MB\], minimum required=\[1 MB\]$' "$results" 2>/dev/null &&
    grep -q '^2004=1||.*||Process \[kvstwkrn.exe\] is running on computer \[localhost\]$' "$results" 2>/dev/null &&
    grep -q '^2005=1||.*||Performance Counters in range: \[Available MBytes=[0-9]*, Processes=[0-9]*\]$' \
      "$results" 2>/dev/null
}
smpp_ok() {
  grep -q '^17=1||.*||Login to SMPP host \[127\.0\.0\.1:[0-9]*\] was successfull using System ID \[tarrow\]$' \
    "$root/Sys/Res/result.dat" 2>/dev/null
}
serial_ok() {
  [ -z "$have_socat" ] ||
    grep -q '^18=1||.*||Device \[.*/ttyA\] accessible, response matched, response=\[\[T=21C.*\]\]$' \
      "$root/Sys/Res/result.dat" 2>/dev/null
}
# The provider's request, and the queue thread's response as the activity log's system message.
sms_ok() {
  grep -q '"GET /send?to=%2B491701234567&text=[^ ]*Reversed%20ping[^ ]* HTTP/1.1" 200' "$tmp/site.log" 2>/dev/null &&
    grep -qF '||SYSTEM ALERT: SMS notification message successfully sent, recipient=[+491701234567]' \
      "$root/Sys/Act/actlog.dat" 2>/dev/null
}
activity_ok() { grep -q '||\[Loopback ping\] : Reply from 127\.0\.0\.1, time=' \
  "$root/Sys/Act/actlog.dat" 2>/dev/null; }
# The logging queue thread claims request files on its timer: look often, keep what was seen.
request_seen=
request_ok() {
  if [ -z "$request_seen" ]; then
    local file
    for file in "$root"/Sys/Not/LOGA*.REQ; do
      [ -f "$file" ] || continue
      if grep -q '^Entry=[0-9]*|[^|]*|2|Loopback ping|10|ICMP Ping|1|Success|[0-9]*|Reply from 127\.0\.0\.1' \
        "$file" 2>/dev/null; then
        request_seen=$file
      fi
    done
  fi
  [ -n "$request_seen" ]
}
# The message in the server's Maildir, and the queue thread's response turned into the
# activity log's system message.
mail_ok() {
  [ -z "$smtp_port" ] && return 0
  [ -n "$(ls -A "$maildir/new" 2>/dev/null)" ] &&
    grep -qF '||SYSTEM ALERT: E-mail notification successfully sent, recipient(s)=[ops@example.test], subject=[Failure: Reversed ping]' \
      "$root/Sys/Act/actlog.dat" 2>/dev/null
}
# The text log: its header, then one line per logged result, fields joined by ",".
log_ok() {
  local log=$root/Logs/Log.txt
  [ "$(head -n 1 "$log" 2>/dev/null)" = \
    "Time,Time String,CheckID,Check,TypeID,Type,ResultID,Result,Data,Explanation" ] &&
    grep -q '^[0-9]*,[^,]*,2,Loopback ping,10,ICMP Ping,1,Success,[0-9]*,Reply from 127\.0\.0\.1' "$log" &&
    grep -q '^[0-9]*,[^,]*,4,Reversed ping,10,ICMP Ping,3,Failure,' "$log"
}
stats_db=$root/Logs/Stats.mdb
# Read-only, waiting out the logging thread's write transactions.
stats_query() { sqlite3 -batch -noheader -cmd '.timeout 10000' "file:$stats_db?mode=ro" "$1" 2>/dev/null; }
stats_ok() {
  [ -f "$stats_db" ] || return 1
  [ -z "$have_sqlite" ] && return 0
  [ "$(stats_query 'SELECT COUNT(*) FROM ReportData WHERE CheckID = 2 AND ResultID = 1')" -ge 1 ] 2>/dev/null &&
    [ "$(stats_query 'SELECT COUNT(*) FROM ReportData WHERE CheckID = 4 AND ResultID = 3')" -ge 1 ] 2>/dev/null
}
# The views are refreshed every 10 s: wait for the one that shows both results.
web_ok() {
  local view=$root/web/all.xml
  [ -f "$root/web/main.htm" ] && [ -f "$root/web/default.htm" ] &&
    grep -q '<displayname>Loopback ping</displayname>' "$view" 2>/dev/null &&
    grep -q '<result>Failure</result>' "$view" 2>/dev/null &&
    grep -q '<result>Success</result>' "$view" 2>/dev/null &&
    grep -q 'Reversed ping' "$root/web/all.htm" 2>/dev/null
}
all_seen() {
  request_ok
  result_ok && reversed_ok && tcp_ok && site_ok && probe_ok && ftp_ok && snmp_get_ok &&
    win32_ok && wmi_ok && activity_ok && [ -n "$request_seen" ] && mail_ok && log_ok && stats_ok &&
    web_ok && runners_ok && scripts_ok && mail_checks_ok && xmpp_ok && smpp_ok && serial_ok &&
    sms_ok
}

if ! wait_for 90 all_seen; then
  result_ok || fail "no success of the ping in result.dat"
  reversed_ok || fail "no failure of the reversed ping in result.dat"
  tcp_ok || fail "no success of the TCP check of the SMTP port in result.dat"
  site_ok || fail "no success of the web site check in result.dat"
  probe_ok || fail "no success of the probe check in result.dat, or Logs/Probes.txt lacks its header or its line"
  ftp_ok || fail "no success of the FTP check in result.dat"
  snmp_get_ok || fail "no success of the SNMP GET check in result.dat"
  mail_checks_ok || fail "no success of the SMTP or the POP3 check in result.dat"
  xmpp_ok || fail "no instant message reached bob, or its success is not in actlog.dat"
  win32_ok || fail "no success of the disk-space and file checks in result.dat"
  wmi_ok || fail "no success of the memory, process and counter checks in result.dat"
  smpp_ok || fail "no success of the SMPP check in result.dat"
  serial_ok || fail "no success of the serial device check in result.dat"
  sms_ok || fail "the SMS of the reversed ping did not reach the provider, or its success is not in actlog.dat"
  activity_ok || fail "no activity line of the ping in actlog.dat"
  [ -n "$request_seen" ] || fail "no LOGA request file of the ping in Sys/Not"
  mail_ok || fail "no e-mail reached the SMTP server, or its success is not in actlog.dat"
  log_ok || fail "the text log Logs/Log.txt lacks its header or the lines of the two checks"
  stats_ok || fail "no ReportData rows of the two checks in Logs/Stats.mdb"
  web_ok || fail "the web pages and the view all.xml with both results were not written"
  runners_ok || fail "no success of the remote command or the SSH script check in result.dat"
  scripts_ok || fail "no success of the query check or the PowerShell check in result.dat"
  echo "--- result.dat"; cat "$root/Sys/Res/result.dat" 2>/dev/null
  echo "--- actlog.dat"; cat "$root/Sys/Act/actlog.dat" 2>/dev/null
  echo "--- Sys/Not"; ls -l "$root/Sys/Not"
  echo "--- Logs"; ls -l "$root/Logs"; cat "$root/Logs/Log.txt" "$root/Logs/Probes.txt" 2>/dev/null
  echo "--- web"; ls -l "$root/web"
fi
echo "results, e-mail, logs, statistics and pages seen $((SECONDS - started)) s after the start"
kill -0 "$service_pid" 2>/dev/null || fail "the service ended by itself"

# ---- The SNMP trap check -----------------------------------------------------------------------
# Traps are not acknowledged: one is sent every round until the check shows it accepted.
trap_ok() {
  "$snmptrap_tool" -m : -v 2c -c any "127.0.0.1:$trap_port" '' .1.3.6.1.4.1.99999.0.1 \
    .1.3.6.1.4.1.99999.1.1.0 i 95 >/dev/null 2>&1
  grep -q '^9=1||.*||Trap accepted from \[127\.0\.0\.1\], OID=\[1\.3\.6\.1\.4\.1\.99999\.1\.1\.0\], type=\[Integer .*\], value=\[95\]; value matched$' \
    "$root/Sys/Res/result.dat" 2>/dev/null
}
if [ -n "$snmptrap_tool" ] && ! wait_for 60 trap_ok; then
  fail "no accepted trap of the trap check in result.dat"
  grep '^9=' "$root/Sys/Res/result.dat"
fi

# ---- The alert as received ---------------------------------------------------------------------
if [ -n "$smtp_port" ] && mail_ok; then
  mails=("$maildir"/new/*)
  [ ${#mails[@]} -eq 1 ] || fail "${#mails[@]} e-mails received, not 1"
  # Headers decoded and the text part of the body, one "Name: value" line each.
  $python - "${mails[0]}" >"$tmp/mail.txt" <<'EOF'
import email, email.policy, sys
with open(sys.argv[1], "rb") as f:
    message = email.message_from_binary_file(f, policy=email.policy.default)
for name in ("X-MailFrom", "X-RcptTo", "From", "To", "Subject"):
    print(f"{name}: {message[name]}")
body = message.get_body(preferencelist=("plain", "html"))
print("Body: " + " ".join(body.get_content().split()))
EOF
  expect_mail() { grep -qxF "$1" "$tmp/mail.txt" || fail "the e-mail has no line \"$1\""; }
  expect_mail "X-MailFrom: tarrowind@example.test"
  expect_mail "X-RcptTo: ops@example.test"
  expect_mail "From: Tarrowind EndToEnd <tarrowind@example.test>"
  # Each recipient's address is also its display name.
  expect_mail "To: \"ops@example.test\" <ops@example.test>"
  expect_mail "Subject: Failure: Reversed ping"
  grep -q '^Body: Reversed ping (ICMP Ping, ID 4) on 127\.0\.0\.1: Failure ' "$tmp/mail.txt" ||
    fail "the body does not name the check and its failure"
  [ $failures -eq 0 ] || cat "$tmp/mail.txt"
fi

# ---- The statistical database ------------------------------------------------------------------
if [ -n "$have_sqlite" ] && [ -f "$stats_db" ]; then
  # The Checks table lists every node with the folders above it, exported when the tree loaded.
  checks=$(stats_query "SELECT ID || '|' || CheckTypeID || '|' || DisplayName || '|' || ExpandedFolder FROM Checks WHERE ID <= 4 ORDER BY ID")
  expected_checks=$'1|1|EndToEnd|\\\n2|10|Loopback ping|\\\n3|1|Alerts|\\\n4|10|Reversed ping|\\Alerts\\'
  [ "$checks" = "$expected_checks" ] || fail "Checks holds [$checks], not [$expected_checks]"
  # One open period per check: the state since its first result.
  periods=$(stats_query "SELECT CheckID || ':' || ResultID FROM ReportData WHERE CheckID IN (2, 4) ORDER BY CheckID, TimeSecs")
  [ "$periods" = $'2:1\n4:3' ] || fail "ReportData holds the periods [$periods], not [2:1 4:3]"
fi

# ---- The pages in a browser --------------------------------------------------------------------
# Served on loopback as a web server would; each page opened in a fresh headless Chromium,
# whose DOM dump shows the page after its scripts and stylesheets ran. A console message or an
# XML error is a fault of the page; every file the pages ask for must be found. The browsers
# run side by side, each with a home and profile of its own; its exit code in chromiumN.rc.
start_page() {
  local page=$1 n=$2
  mkdir -p "$tmp/profile$n"
  {
    HOME=$tmp/profile$n timeout 120 "$chromium" --headless --no-sandbox --disable-gpu \
      --disable-dev-shm-usage --disable-background-networking --disable-component-update \
      --disable-sync --no-first-run --disable-quic --user-data-dir="$tmp/profile$n" \
      --enable-logging=stderr --v=0 --dump-dom "http://127.0.0.1:$http_port/$page" \
      >"$tmp/dom$n.html" 2>"$tmp/chromium$n.log"
    echo $? >"$tmp/chromium$n.rc"
  } &
  page_pids+=($!)
}
check_page() {
  local page=$1 n=$2
  [ "$(cat "$tmp/chromium$n.rc" 2>/dev/null)" = 0 ] ||
    { fail "chromium could not open $page"; cat "$tmp/chromium$n.log"; return; }
  # Chromium announces on every styled XML page that XSLT is deprecated.
  if grep ':CONSOLE' "$tmp/chromium$n.log" | grep -v 'XSLT Processing Instructions have been deprecated' \
    >"$tmp/console$n.log"; then
    fail "$page wrote to the console: $(cat "$tmp/console$n.log")"
  fi
  if grep -q 'parsererror\|This page contains the following errors' "$tmp/dom$n.html"; then
    fail "$page shows an XML error"
  fi
}
if [ -n "$chromium" ] && web_ok; then
  # A copy: the engine may publish newer pages while the browser reads.
  www=$tmp/www
  cp -a "$root/web" "$www"
  cat >"$tmp/web_server.py" <<'EOF'
import functools, http.server, os, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
with open(sys.argv[2] + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(sys.argv[2] + ".tmp", sys.argv[2])
server.serve_forever()
EOF
  $python -u "$tmp/web_server.py" "$www" "$tmp/http.port" >"$tmp/http.out" 2>"$tmp/http.log" &
  http_pid=$!
  web_server_up() { test -s "$tmp/http.port" || ! kill -0 "$http_pid" 2>/dev/null; }
  if wait_for 30 web_server_up && [ -s "$tmp/http.port" ]; then
    http_port=$(cat "$tmp/http.port")
    pages=(main.htm default.htm all.htm problems.htm folders.htm all.xml)
    page_pids=()
    for n in "${!pages[@]}"; do start_page "${pages[n]}" $((n + 1)); done
    wait "${page_pids[@]}"
    for n in "${!pages[@]}"; do check_page "${pages[n]}" $((n + 1)); done
    # main.htm shows its first view at once: the page the engine made from the view by its
    # stylesheet, so that the browser transforms nothing; the XML view shows the same.
    grep -q '<a href="all.htm" target="ifrm">All checks</a>' "$tmp/dom1.html" ||
      fail "main.htm does not list the view All checks"
    grep -q '<option value="problems.htm">Problems' "$tmp/dom2.html" ||
      fail "default.htm does not offer the view Problems"
    grep -q '<h1>All checks</h1>' "$tmp/dom3.html" && grep -q 'Loopback ping' "$tmp/dom3.html" &&
      grep -q 'Reversed ping' "$tmp/dom3.html" || fail "all.htm does not show both checks"
    grep -q 'Reversed ping' "$tmp/dom4.html" && ! grep -q 'Loopback ping' "$tmp/dom4.html" ||
      fail "problems.htm does not show only the failing check"
    grep -q '\\Alerts' "$tmp/dom5.html" || fail "folders.htm does not show the folder \\Alerts"
    grep -q 'Reversed ping' "$tmp/dom6.html" || fail "all.xml does not show both checks"
    for n in 1 2 3 4 5; do
      ! grep -q 'XSLT' "$tmp/chromium$n.log" || fail "page $n made the browser use XSLT"
    done
    for path in css/tarrowind.css all.htm all.xml stylesheets/default.xsl stylesheets/common.xsl; do
      grep -q "\"GET /$path " "$tmp/http.log" || fail "no browser asked for $path"
    done
    if grep '"GET ' "$tmp/http.log" | grep -v '" 200 \|" 304 ' >"$tmp/http.bad"; then
      fail "requests not answered: $(cat "$tmp/http.bad")"
    fi
  else
    fail "the web server for the browser did not start: $(cat "$tmp/http.log")"
  fi
  kill "$http_pid" 2>/dev/null
  wait "$http_pid" 2>/dev/null
  http_pid=
fi

# ---- Stop ------------------------------------------------------------------------------------
# The kernel takes a stop from 20 s after its start, then has 16 s; the service waits 15 s more.
# A stop sent earlier is held by the kernel while the service's wait runs, which can end in a
# kill: send it once the kernel's hold is over, as this test is about a clean stop.
while [ $((SECONDS - started)) -lt 25 ]; do sleep 0.5; done
kill -INT -- "-$service_pid"
stop_sent=$SECONDS

service_ended() { ! kill -0 "$service_pid" 2>/dev/null; }
if wait_for $((20 + 16 + 15 + 10)) service_ended; then
  wait "$service_pid"
  status=$?
  service_pid_done=$service_pid
  service_pid=
  [ "$status" -eq 0 ] || fail "the service ended with exit code $status"
  echo "stopped $((SECONDS - stop_sent)) s after Ctrl-C, $((SECONDS - started)) s after the start"
  if pgrep -g "$service_pid_done" >/dev/null; then
    fail "processes of the engine still run: $(pgrep -a -g "$service_pid_done")"
  fi
  grep -q '^\[S\] Service STOPPED\.' "$tmp/service.log" || fail "no \"[S] Service STOPPED.\""
  grep -q 'Process \[kvstwkrn.exe\] stopped' "$tmp/service.log" || fail "the kernel was not stopped"
  [ ! -e "$TARROWIND_RUNDIR/KvsTwSvcX" ] || fail "the kernel's stop socket is left behind"
  grep -q 'The monitoring service has stopped' "$root/web/main.htm" 2>/dev/null ||
    fail "web/main.htm is not the closed page after the stop"
else
  fail "the service did not end after Ctrl-C"
fi

# ---- Reports by a desktop user -----------------------------------------------------------------
# A member of a group of the test's own (standing for "tarrowind"), given the configuration and
# the statistics by setup-host.sh, works over the engine's Stats.mdb with the engine stopped,
# its reports and log below its own home, a display named and a recording xdg-open first on
# PATH:
# - it writes a detail and an availability report in each format with tw_report_run;
# - it clicks the report wizard through offscreen (tw_tallyforge_drive: the wizard's own code)
#   to a report in "My Reports" that is mailed to the SMTP server and opened;
# - KvRgChk /check:2 /days:1 writes the ping's history into "My Reports" and opens it.
# As root the share wizard (tw_share_wizard_drive) creates the share "tarrowind" of the root on
# the private smbd for that group and writes Sys/Os/Share.ini; smbclient lists the share and
# the member reads the root through it.
report_run=$build/reports/engine/tw_report_run
tally_drive=$build/reports/tallyforge/ui/tw_tallyforge_drive
share_drive=$build/tools/KvRManWz/tw_share_wizard_drive
[ -x "$tally_drive" ] || skipped+=("the report wizard's click-through (tw_tallyforge_drive is not built)")
[ -x "$share_drive" ] || skipped+=("the share wizard (tw_share_wizard_drive is not built)")
[ -x "$root/Program/KvRgChk" ] || fail "Program/KvRgChk not installed"
if [ "$(id -u)" -ne 0 ] || [ ! -x "$report_run" ] || ! command -v setpriv >/dev/null; then
  skipped+=("the reports of a desktop user (needs root, setpriv and tw_report_run)")
else
  report_group=twe2e$$
  report_user=twe2eu$$
  member=$tmp/member
  accounts_run() { flock /tmp/tarrowind-test-accounts.lock "$@" >>"$tmp/accounts.log" 2>&1; }
  if accounts_run groupadd "$report_group" &&
     accounts_run useradd -M -d "$member" -s /usr/sbin/nologin -G "$report_group" "$report_user"; then
    report_accounts=1
    mkdir -p "$member/docs"
    mkdir -m 0700 "$member/runtime" "$tmp/runtime"
    chown -R "$report_user" "$member"
    chmod 755 "$tmp"
    mkdir -p "$tmp/bin"
    printf '#!/bin/sh\nprintf "%%s\\n" "$1" >>"$HOME/opened.txt"\n' >"$tmp/bin/xdg-open"
    chmod 755 "$tmp/bin/xdg-open"
    as_member() {
      setpriv --reuid="$report_user" --regid="$(id -g "$report_user")" --init-groups \
        env HOME="$member" XDG_STATE_HOME="$member/state" XDG_DOCUMENTS_DIR="$member/docs" \
        TMPDIR="$member" XDG_RUNTIME_DIR="$member/runtime" PATH="$tmp/bin:$PATH" DISPLAY=:99 \
        QT_QPA_PLATFORM=offscreen "$@"
    }
    opened_ok() { grep -qxF "$1" "$member/opened.txt" 2>/dev/null; }
    reports=$member/docs/My\ Reports
    # The share of the engine's root for the group, made by the wizard as root while the
    # member works; its failures are counted once it has ended.
    share_rows() {
      smb_client() { smbclient -s "$smb/smb.conf" -p "$smb_port" -U "$report_user%Smb-Pass1" "$@"; }
      if ! printf 'Smb-Pass1\nSmb-Pass1\n' |
        smbpasswd -c "$smb/smb.conf" -a -s "$report_user" >"$tmp/smbpasswd.log" 2>&1; then
        fail "smbpasswd failed: $(cat "$tmp/smbpasswd.log")"
      elif ! wait_for 30 smbd_up; then
        fail "smbd did not start: $(cat "$smb/smbd.out" "$smb/dcerpcd.out")"
      elif XDG_RUNTIME_DIR=$tmp/runtime QT_QPA_PLATFORM=offscreen \
        "$share_drive" "$smb/smb.conf" "$report_group" >"$tmp/share.log" 2>&1; then
        grep -qxF "message box: Share 'tarrowind' successfully created." "$tmp/share.log" ||
          fail "the share wizard did not say the share was created: $(cat "$tmp/share.log")"
        unc="\\\\$(hostname)\\tarrowind"
        share_ini=$root/Sys/Os/Share.ini
        for line in "Engine0Root=$unc" "Share=tarrowind" \
          "ConfigDatabase=Provider=Microsoft.Jet.OLEDB.4.0;Data Source=$unc\\Configuration"; do
          grep -qxF "$line" "$share_ini" 2>/dev/null || fail "Share.ini has no line \"$line\""
        done
        [ "$(stat -c %a "$share_ini" 2>/dev/null)" = 644 ] || fail "Share.ini is not 0644"
        smb_client -L 127.0.0.1 >"$tmp/shares.txt" 2>&1
        grep -qP '^\ttarrowind\s+Disk' "$tmp/shares.txt" ||
          fail "smbclient does not list the share: $(cat "$tmp/shares.txt")"
        smb_client //127.0.0.1/tarrowind -c 'cd Sys\Os; ls' >"$tmp/share-ls.txt" 2>&1
        grep -q 'Share\.ini' "$tmp/share-ls.txt" ||
          fail "the group's member cannot read the root through the share: $(cat "$tmp/share-ls.txt")"
      else
        fail "the share wizard failed: $(cat "$tmp/share.log")"
      fi
    }
    if bash "$source_dir/scripts/setup-host.sh" "$root" "$report_group" >"$tmp/setup.log" 2>&1; then
      share_rows_pid=
      if [ -n "$smb_port" ] && [ -x "$share_drive" ]; then
        share_rows >"$tmp/share-rows.out" 2>&1 &
        share_rows_pid=$!
      fi
      defs=()
      for type in Detail Availability; do
        for format in XML HTML CSV; do
          def="$root/Report Definitions/e2e-$type-$format.rep"
          printf '%s\n' "<settings><description>End to end</description><report>" \
            "<type>$type</type><format>$format</format>" \
            "<fromsecs>$((started_epoch - 60))</fromsecs><tosecs>$(($(date +%s) + 60))</tosecs>" \
            "<outfile>e2e-$type.${format,,}</outfile></report></settings>" >"$def"
          defs+=("$def")
        done
      done
      if as_member "$report_run" "${defs[@]}" >"$tmp/reports.log" 2>&1; then
        for type in Detail Availability; do
          for ext in xml html csv; do
            grep -q 'Loopback ping' "$reports/e2e-$type.$ext" 2>/dev/null ||
              fail "the $type report e2e-$type.$ext of the desktop user lacks the ping"
          done
        done
        grep -q 'Report generation completed.' "$member/state/tarrowind/Tallyforge.log" ||
          fail "the desktop user's report log is not in its own state folder"
      else
        fail "the desktop user's reports failed: $(cat "$tmp/reports.log")"
      fi

      # The wizard's run of a CSV detail report mailed to one recipient, so attached.
      if [ -x "$tally_drive" ]; then
        printf '%s\n' "<settings><description>End to end wizard</description><report>" \
          "<type>Detail</type><format>CSV</format>" \
          "<fromsecs>$((started_epoch - 60))</fromsecs><tosecs>$(($(date +%s) + 60))</tosecs>" \
          "<outfile>e2e-wizard.csv</outfile></report><filter></filter>" \
          "<mail><enabled>1</enabled><to>reports@example.test</to></mail></settings>" \
          >"$root/Report Definitions/e2e-wizard.rep"
        if as_member "$tally_drive" e2e-wizard.rep >"$tmp/wizard.log" 2>&1; then
          grep -q 'Loopback ping' "$reports/e2e-wizard.csv" 2>/dev/null ||
            fail "the wizard's report e2e-wizard.csv lacks the ping"
          grep -q '^page 1: The Statistical Database is an SQLite database file\.' "$tmp/wizard.log" ||
            fail "the wizard's page 1 does not name the SQLite database: $(cat "$tmp/wizard.log")"
          grep -qP '^E-mail Recipients:\treports@example\.test$' "$tmp/wizard.log" ||
            fail "the wizard's summary does not name the recipient: $(cat "$tmp/wizard.log")"
          wait_for 10 opened_ok "$reports/e2e-wizard.csv" ||
            fail "the wizard did not open its report: $(cat "$member/opened.txt" 2>/dev/null)"
        else
          fail "the wizard's click-through failed: $(cat "$tmp/wizard.log")"
        fi
        if [ -n "$smtp_port" ]; then
          # The mail to the report's recipient: its attachments, and whether the report in it
          # shows the ping.
          $python - "$maildir/new" reports@example.test >"$tmp/report-mail.txt" <<'EOF'
import email, email.policy, os, sys
folder, recipient = sys.argv[1:3]
for name in sorted(os.listdir(folder)):
    with open(os.path.join(folder, name), "rb") as f:
        message = email.message_from_binary_file(f, policy=email.policy.default)
    if message["X-RcptTo"] != recipient:
        continue
    print("Subject: %s" % message["Subject"])
    for part in message.iter_attachments():
        text = part.get_content()
        if isinstance(text, bytes):
            text = text.decode("utf-8", "replace")
        print("Attachment: %s %s" % (part.get_filename(),
                                     "with the ping" if "Loopback ping" in text else "without the ping"))
EOF
          grep -qxF 'Attachment: e2e-wizard.csv with the ping' "$tmp/report-mail.txt" ||
            fail "no mail to reports@example.test with the report attached: $(cat "$tmp/report-mail.txt")"
        fi
      fi

      # One check's history through the installed launcher and its library.
      history="$reports/Check_2_$(date +%Y-%m-%d).htm"
      if as_member "$root/Program/KvRgChk" /check:2 /days:1 >"$tmp/kvrgchk.log" 2>&1; then
        grep -q 'Reply from 127\.0\.0\.1' "$history" 2>/dev/null ||
          fail "KvRgChk's report $(basename "$history") lacks the ping's events: $(ls "$reports")"
        wait_for 10 opened_ok "$history" ||
          fail "KvRgChk did not open its report: $(cat "$member/opened.txt" 2>/dev/null)"
      else
        fail "KvRgChk /check:2 /days:1 failed: $(cat "$tmp/kvrgchk.log")"
      fi

      if [ -n "$share_rows_pid" ]; then
        wait "$share_rows_pid"
        share_rows_pid=
        cat "$tmp/share-rows.out"
        failures=$((failures + $(grep -c '^FAIL: ' "$tmp/share-rows.out")))
      fi
    else
      fail "setup-host.sh failed: $(cat "$tmp/setup.log")"
    fi
  else
    fail "the test's user and group could not be made: $(cat "$tmp/accounts.log")"
  fi
fi

# A clean run records no assertion failure and no error (warnings may stand).
if [ -s "$TARROWIND_DEBUGDIR/assert.txt" ]; then
  fail "assertion failures recorded: $(cat "$TARROWIND_DEBUGDIR/assert.txt")"
fi
if grep -q ' (Error); ' "$TARROWIND_DEBUGDIR/Korvane.log" 2>/dev/null; then
  fail "errors logged: $(grep ' (Error); ' "$TARROWIND_DEBUGDIR/Korvane.log")"
fi

if [ $failures -ne 0 ]; then
  echo "--- service output"
  cat "$tmp/service.log"
  exit 1
fi
if [ ${#skipped[@]} -ne 0 ]; then
  for part in "${skipped[@]}"; do echo "SKIP: $part"; done
  in_ci && exit 1
  exit $skip
fi
echo "PASS"
