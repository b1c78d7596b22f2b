#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and their peer servers need; with
# --build-only, only what building and running the programs needs (the configuration step
# requires GoogleTest even when no test is built).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
case "${1:-}" in
  "") build_only=0 ;;
  --build-only) build_only=1 ;;
  *) echo "usage: install-deps.sh [--build-only]" >&2; exit 64 ;;
esac
build_packages=(
  build-essential cmake ccache pkg-config
  libgtest-dev libgmock-dev
  libsqlite3-dev sqlite3 unixodbc-dev unixodbc
  libxml2-dev libxslt1-dev
  libcurl4-openssl-dev libssl-dev libssh2-1-dev libsnmp-dev libldns-dev libsystemd-dev
  libstrophe-dev
  libldap-dev libcups2-dev
  # log-on to another computer's IPC$ share and reading files, folders and free space of its
  # shares over SMB
  libsmbclient-dev
  # the report wizard's and the share wizard's widgets (Qt 6 Widgets; brings the test module and
  # the offscreen platform)
  qt6-base-dev libqt6test6 qt6-qpa-plugins
  python3 tzdata
)
test_packages=(
  git googletest libbenchmark-dev
  # the formatting check of the sources
  clang-format
  odbc-postgresql libsqliteodbc postgresql
  iproute2
  # mail tests: the SMTP sink, the POP3 server and the certificates they use
  python3-aiosmtpd dovecot-pop3d openssl
  # instant-message tests: the XMPP server and the receiving client
  prosody python3-slixmpp
  # SNMP tests: the trap receiver, the agent, the command-line tools; DNS tests: the server
  snmptrapd snmp snmpd dnsmasq-base
  # remote restart tests: the SSH server the tests start on a loopback port
  openssh-server
  # local restart tests: the private message bus of the stand-in service manager
  dbus-daemon
  # event-log tests: journal files made from export-format text
  systemd-journal-remote
  # service unit tests: systemd-analyze verify of the shipped unit (setpriv is in util-linux)
  systemd
  # web interface tests: the pages opened in a headless browser, and a font to render them
  chromium fonts-dejavu-core
  # FTP, TFTP and web site checks: the FTP and TFTP servers and the proxy the tests start
  python3-pyftpdlib vsftpd tftpd-hpa tinyproxy
  # socket check tests: rshd under inetd, the NTP server (it replaces systemd-timesyncd) and
  # the RADIUS server
  rsh-redone-server openbsd-inetd chrony freeradius
  # probe library and directory tests: the LDAP server and tools, the print server and its
  # client tools, and the stand-in logind on a private bus
  slapd ldap-utils cups-daemon cups-client python3-dbusmock
  # SMS, pager and serial device tests: the pty pair of the scripted modem and its serial port
  socat python3-serial
  # share tests: the SMB server with net and testparm, and its client
  samba smbclient
  # DNS tests against a second server: unbound serving local data
  unbound
  # web site check tests against a second web server: nginx on loopback ports, plain and HTTPS
  nginx
  # SSH script, SFTP and remote command tests against another SSH server: dropbear (its SFTP is
  # OpenSSH's sftp-server program)
  dropbear-bin openssh-sftp-server
  # database check tests against MariaDB (server, client and Connector/ODBC), and mke2fs for the
  # disk space tests on a file system with reserved blocks
  mariadb-server odbc-mariadb e2fsprogs
  # mail and instant-message tests against other servers: exim as a private SMTP daemon, ejabberd
  # as a private XMPP server (both started by the tests on free loopback ports)
  exim4-daemon-light ejabberd
)
packages=("${build_packages[@]}")
if [ "$build_only" -eq 0 ]; then packages+=("${test_packages[@]}"); fi
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi

# The tests start their own servers on free loopback ports: the packages' daemons (PostgreSQL,
# sshd, dovecot, prosody, snmptrapd, snmpd, vsftpd, tftpd-hpa, tinyproxy) are not started by the
# installation. An existing policy is kept.
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
  $SUDO chmod 0755 "$policy"
  trap '$SUDO rm -f "$policy"' EXIT
fi
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null

# The socket check tests bind ports 514, 123 and 1812 on loopback addresses of their own: a
# daemon that the packages started on every address despite the policy is stopped again (only
# when its pid file names that very program); so is a system-wide MariaDB server, which the
# database tests never use (they start their own).
if [ "$build_only" -eq 0 ]; then
  for daemon in /run/inetd.pid:inetd /run/chrony/chronyd.pid:chronyd \
                /run/freeradius/freeradius.pid:freeradius /run/mysqld/mysqld.pid:mariadbd; do
    pidfile=${daemon%%:*} program=${daemon##*:}
    pid=$(cat "$pidfile" 2>/dev/null || true)
    if [ -n "$pid" ] && [ "$(basename "$($SUDO readlink "/proc/$pid/exe" 2>/dev/null)")" = "$program" ]; then
      $SUDO kill "$pid" || true
    fi
  done
fi
