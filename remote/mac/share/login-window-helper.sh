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
unit=molvik-login-window.service
here=$(dirname -- "$0")
template=$here/login-window.conf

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

install_helper() {
    program=$1
    [ -f "$program/bin/molvik" ] || fail "no program at $program"
    [ -d "$program/share/molvik" ] || fail "no data folder in $program"
    [ -f "$template" ] || fail "the drop-in template is missing"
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

    # The copy is built beside the old one and swapped in. Links are
    # followed: root must never run what the user can still change.
    fresh=$folder/host.new
    rm -rf -- "$fresh" "$folder/host.old"
    mkdir -p -- "$fresh/bin" "$fresh/share" || fail "cannot make $fresh"
    cp -L -- "$program/bin/molvik" "$fresh/bin/molvik" || fail "cannot copy the program"
    cp -RL -- "$program/share/molvik" "$fresh/share/molvik" || fail "cannot copy the data folder"
    chown -R 0:0 "$fresh" && chmod -R u+rwX,go+rX,go-w "$fresh" || fail "cannot own the copy"
    stop_unit
    if [ -e "$host" ]; then
        mv -- "$host" "$folder/host.old" || fail "cannot replace $host"
    fi
    mv -- "$fresh" "$host" || fail "cannot place $host"
    rm -rf -- "$folder/host.old"

    mkdir -p -- "$confdir" || fail "cannot make $confdir"
    cp -- "$template" "$dropin.new" && chmod 0644 "$dropin.new" && mv -f -- "$dropin.new" "$dropin" \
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
