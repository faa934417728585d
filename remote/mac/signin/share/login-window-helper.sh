#!/bin/sh
# Molvik's sign-in-screen helper, run as root.
#   install <program folder> [<staged enrolment>]
#       copies the program (bin/molvik, share/molvik) to /var/lib/molvik/host,
#       writes LightDM's drop-in and, given one, installs the enrolment.
#   remove
#       takes the drop-in, the copy, the enrolment and the report away.
#   start
#       LightDM's greeter-setup-script: starts the copy at the greeter.
set -u
umask 022

folder=/var/lib/molvik
host=$folder/host
credential=$folder/sign-in.json
report=$folder/login-window.json
confdir=/etc/lightdm/lightdm.conf.d
dropin=$confdir/50-molvik.conf
made_confdir=$folder/made-confdir
unit=molvik-login-window.service

fail() {
    printf '%s\n' "login-window-helper: $1" >&2
    exit "${2:-1}"
}

# Another greeter-setup-script in LightDM's configuration: LightDM runs only
# one, so ours would replace it.
configured_elsewhere() {
    for file in /usr/share/lightdm/lightdm.conf.d/*.conf /usr/local/share/lightdm/lightdm.conf.d/*.conf \
        /etc/xdg/lightdm/lightdm.conf.d/*.conf "$confdir"/*.conf /etc/lightdm/lightdm.conf; do
        [ -f "$file" ] || continue
        [ "$file" = "$dropin" ] && continue
        if grep -Eq '^[[:space:]]*greeter-setup-script[[:space:]]*=[[:space:]]*[^[:space:]]' "$file"; then
            printf '%s\n' "login-window-helper: $file sets a greeter-setup-script" >&2
            return 0
        fi
    done
    return 1
}

stop_unit() {
    systemctl stop "$unit" >/dev/null 2>&1
    systemctl reset-failed "$unit" >/dev/null 2>&1
    return 0
}

# The user pkexec ran us for: their files may go into the copy, nobody
# else's but root's.
user=${PKEXEC_UID:-0}
case $user in '' | *[!0-9]*) fail "not a user id: $user" ;; esac

# Owned by root or the user and writable by neither group nor others; a
# folder root owns with the sticky bit (/tmp) lets nobody swap what is ours.
trusted() {
    info=$(stat -c '%u %a' -- "$1") || return 1
    set -- $info
    [ "$1" = 0 ] || [ "$1" = "$user" ] || return 1
    case $2 in
    1??[2367] | 1?[2367]?) [ "$1" = 0 ] ;;
    *) [ $((0$2 & 022)) -eq 0 ] ;;
    esac
}

# Every folder from / down to path, as the name resolves.
trusted_path() {
    walk=$1
    while :; do
        trusted "$walk" || fail "$walk may be changed by others"
        [ "$walk" = / ] && return 0
        walk=$(dirname -- "$walk")
    done
}

# The drop-in's whole text is ours: nothing of the user's reaches LightDM.
dropin_text() {
    cat <<'END'
# Molvik's sign-in-screen helper: starts the installed copy at the greeter.
# Written by Molvik's helper installer and removed with it.
[Seat:*]
greeter-setup-script=/bin/sh /var/lib/molvik/host/share/molvik/login-window-helper.sh start
END
}

install_helper() {
    program=$(readlink -f -- "$1") || fail "no program at $1"
    [ -f "$program/bin/molvik" ] && [ ! -L "$program/bin/molvik" ] || fail "no program at $program"
    [ -d "$program/share/molvik" ] && [ ! -L "$program/share/molvik" ] || fail "no data folder in $program"
    trusted_path "$program/share"
    trusted "$program/bin" || fail "$program/bin may be changed by others"
    # Links, devices, pipes and sockets have no place in a program, and a
    # file of someone else's (or a hard link to one) is not the user's to give.
    odd=$(find "$program/bin/molvik" "$program/share/molvik" \( ! -type f ! -type d \) -o \
        \( ! -uid 0 ! -uid "$user" \) -o -perm /022 -o \( -type f -links +1 \) | head -n 1)
    [ -z "$odd" ] || fail "refusing $odd"
    if configured_elsewhere; then
        exit 3
    fi
    if [ "$#" -ge 2 ]; then
        staged=$2
        # A staged file is the user's own regular file, never a link.
        { [ -f "$staged" ] && [ ! -L "$staged" ]; } || fail "no staged enrolment at $staged"
    fi

    mkdir -p -- "$folder" || fail "cannot make $folder"
    chown 0:0 "$folder" && chmod 0755 "$folder" || fail "cannot own $folder"
    if [ "$#" -ge 2 ]; then
        # Read at once and through one open that follows no link and never
        # waits, so nothing swapped in after the check above is read.
        rm -f -- "$credential.new"
        if ! (umask 077 && dd if="$staged" of="$credential.new" iflag=nofollow,nonblock bs=4096 count=1 \
            status=none) || [ ! -s "$credential.new" ]; then
            rm -f -- "$credential.new"
            fail "cannot read the staged enrolment"
        fi
    fi

    # The copy is built beside the old one and swapped in. Links are copied
    # as links and then refused in the copy, which only root can change, so
    # nothing swapped in after the check above gets through.
    fresh=$folder/host.new
    rm -rf -- "$fresh" "$folder/host.old"
    (umask 077 && mkdir -p -- "$fresh/bin" "$fresh/share") || fail "cannot make $fresh"
    cp -P -- "$program/bin/molvik" "$fresh/bin/molvik" || fail "cannot copy the program"
    cp -RP -- "$program/share/molvik" "$fresh/share/molvik" || fail "cannot copy the data folder"
    odd=$(find "$fresh" ! -type f ! -type d | head -n 1)
    if [ -n "$odd" ]; then
        rm -rf -- "$fresh"
        fail "refusing ${odd#"$fresh"/} in the program"
    fi
    # Root's copy: no set-id bits, readable by all, written by root alone.
    chown -R 0:0 "$fresh" && chmod -R u+rwX,go+rX,go-w,ug-s,-t "$fresh" || fail "cannot own the copy"
    stop_unit
    if [ -e "$host" ]; then
        mv -- "$host" "$folder/host.old" || fail "cannot replace $host"
    fi
    mv -- "$fresh" "$host" || fail "cannot place $host"
    rm -rf -- "$folder/host.old"

    if [ ! -d "$confdir" ]; then
        mkdir -p -- "$confdir" || fail "cannot make $confdir"
        : > "$made_confdir"
    fi
    dropin_text > "$dropin.new" && chmod 0644 "$dropin.new" && mv -f -- "$dropin.new" "$dropin" \
        || fail "cannot write $dropin"

    if [ "$#" -ge 2 ]; then
        chown 0:0 "$credential.new" && chmod 0600 "$credential.new" && mv -f -- "$credential.new" "$credential" \
            || fail "cannot install the enrolment"
    fi
    exit 0
}

remove_helper() {
    stop_unit
    rm -f -- "$dropin" || fail "cannot remove $dropin"
    # The folder goes only when we made it and nothing else lives there.
    if [ -e "$made_confdir" ]; then
        rmdir -- "$confdir" 2>/dev/null
        rm -f -- "$made_confdir"
    fi
    rm -rf -- "$host" "$folder/host.new" "$folder/host.old" || fail "cannot remove $host"
    # The enrolment was withdrawn, the report speaks of a helper that is gone,
    # and the agent's own settings have no agent left to read them.
    rm -f -- "$credential" "$credential.new" "$report" "$folder/login-window-defaults.json" ||
        fail "cannot remove the enrolment"
    rmdir -- "$folder" 2>/dev/null
    exit 0
}

# LightDM stops the display when the greeter-setup-script fails: whatever
# happens here, the status is 0.
start_agent() {
    stop_unit
    systemd-run --quiet --collect --unit="$unit" \
        --setenv=DISPLAY="${DISPLAY:-}" --setenv=XAUTHORITY="${XAUTHORITY:-}" \
        "$host/bin/molvik" --login-window >/dev/null 2>&1
    exit 0
}

case "${1:-}" in
install)
    [ "$#" -eq 2 ] || [ "$#" -eq 3 ] || fail "usage: $0 install <program folder> [<staged enrolment>]" 2
    shift
    install_helper "$@"
    ;;
remove)
    [ "$#" -eq 1 ] || fail "usage: $0 remove" 2
    remove_helper
    ;;
start)
    start_agent
    ;;
*)
    fail "usage: $0 install|remove|start" 2
    ;;
esac
