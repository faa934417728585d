#!/usr/bin/env bash
# A private SSH server on 127.0.0.1 for the SSH console's tests. sshd comes
# from the openssh-server package, unpacked, never installed or run as a
# service; it runs as root in a mount namespace of its own, whose /etc/passwd
# also holds its privilege-separation user and whose /run is private.
#   loopback-sshd.sh --fetch    fetches the package only (scripts/deps.sh)
#   loopback-sshd.sh DIR PORT   makes keys and configs in DIR and runs sshd in
#                               the foreground until it is killed
# In DIR: ssh (the client given -F ssh_config: keys of DIR, known hosts of
# DIR), ssh-unknown (the same with no known host), the user key root.keys
# authorises. Exits 77 with the reason where it cannot run here.
set -euo pipefail
cache="${MOLVIK_DEB_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/molvik/debs}"

fetch() {
  mkdir -p "$cache"
  ls "$cache"/openssh-server_*.deb >/dev/null 2>&1 && return 0
  (cd "$cache" && apt-get download -qq openssh-server 2>/dev/null) || return 1
}

if [ "${1:-}" = "--fetch" ]; then
  fetch
  exit
fi

dir=$1
port=$2
refuse() { echo "refused: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || refuse "sshd needs root for its privilege separation"
command -v unshare >/dev/null || refuse "unshare is missing"
fetch || refuse "the openssh-server package cannot be fetched"
unshare -m true 2>/dev/null || refuse "no private mount namespace here"
deb=$(ls "$cache"/openssh-server_*.deb | tail -n 1)
mkdir -p "$dir/root"
dpkg-deb -x "$deb" "$dir/root"

ssh-keygen -q -t ed25519 -N '' -f "$dir/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$dir/user_key"
cp "$dir/user_key.pub" "$dir/root.keys"
: >"$dir/empty_known_hosts"
echo "[127.0.0.1]:$port $(cat "$dir/host_key.pub")" >"$dir/known_hosts"
# Every account's home is an empty folder: a session's shell reads none of
# the machine's own start-up files, whose work (or a lock they wait on) would
# set the test's pace.
mkdir -p "$dir/home"
{
  awk -F: -v OFS=: -v home="$dir/home" '$1 != "sshd" { $6 = home } { print }' /etc/passwd
  grep -q '^sshd:' /etc/passwd || echo 'sshd:x:65500:65534::/run/sshd:/usr/sbin/nologin'
} >"$dir/passwd"

cat >"$dir/sshd_config" <<CONFIG
ListenAddress 127.0.0.1
Port $port
HostKey $dir/host_key
AuthorizedKeysFile $dir/%u.keys
StrictModes no
UsePAM no
PermitRootLogin yes
PasswordAuthentication yes
KbdInteractiveAuthentication no
PidFile none
CONFIG

for name in ssh ssh-unknown; do
  known=$dir/known_hosts
  [ "$name" = ssh-unknown ] && known=$dir/empty_known_hosts
  cat >"$dir/$name.config" <<CONFIG
Host *
  Port $port
  IdentityFile $dir/user_key
  IdentitiesOnly yes
  IdentityAgent none
  UserKnownHostsFile $known
  GlobalKnownHostsFile /dev/null
  CheckHostIP no
CONFIG
  printf '#!/bin/sh\nexec /usr/bin/ssh -F %s "$@"\n' "$dir/$name.config" >"$dir/$name"
  chmod 0755 "$dir/$name"
done

exec unshare -m --propagation private sh -c '
  mount --bind "$1/passwd" /etc/passwd &&
  mount -t tmpfs -o mode=0755 molvik-sshd /run &&
  mkdir -m 0755 /run/sshd &&
  exec "$1/root/usr/sbin/sshd" -D -e -f "$1/sshd_config"' sh "$dir"
