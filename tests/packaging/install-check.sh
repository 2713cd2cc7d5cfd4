#!/bin/sh
# The installed program, checked with the desktop's and Debian's own tools.
#
# Usage: install-check.sh <build folder> <tests folder>
#
# Installs the build into a staging folder (DESTDIR) and checks its layout; validates
# the desktop entry and the AppStream record; types the test show's project file
# with the staged MIME database (by name and by content) and asks which program
# opens it; runs the installed launcher without a display for its version and
# usage; starts the installed launcher by its bare name from PATH on the show
# (argv[0] then names no file the program could find its own folder by) and checks,
# through the test control channel and the X server, that it opened the show with
# its window class and icon, and that its session server serves the browser client
# folder from the installed data folder (share/quelvo-director); makes the Debian
# package from the build and checks its contents, relations and Installed-Size.
#
# Needs an X display and a network namespace of its own (the session port is fixed):
# ctest runs it through session/own-network.sh.
set -eu

build=$(cd "$1" && pwd)
tests=$(cd "$2" && pwd)

fail() { echo "install-check: $*" >&2; exit 1; }

for tool in cmake cpack desktop-file-validate appstreamcli update-mime-database update-desktop-database \
            xdg-mime mimetype dpkg-deb xprop xdotool curl python3; do
    command -v "$tool" >/dev/null 2>&1 || fail "needs $tool (scripts/install-deps.sh)"
done
[ -n "${DISPLAY:-}" ] || fail "needs an X display (DISPLAY; xvfb, scripts/install-deps.sh)"

work=$(mktemp -d)
program=
holder=
cleanup() {
    for process in $program $holder; do
        kill -KILL "$process" 2>/dev/null || true
        wait "$process" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Runs "$@" every tenth of a second until it succeeds or $1 seconds have passed.
# (The deadline is local: the command may wait with `within` itself.)
within() {
    local deadline
    deadline=$(( $(date +%s) + $1 ))
    shift
    until "$@"; do
        [ "$(date +%s)" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}

# The namespace's X server ends with its last client, before the program could
# connect: one client connects first and stays until the end, spying on a property
# nobody sets. Its first line, the property's present state, says it is connected.
mkfifo "$work/x-held"
xprop -root -spy QUELVO_INSTALL_CHECK >"$work/x-held" 2>&1 &
holder=$!
read -r held <"$work/x-held" || true
case $held in
    QUELVO_INSTALL_CHECK*) ;;
    *) fail "no X display: $held" ;;
esac

#==============================================================================
# The staged tree.
stage=$work/stage
root=$stage/usr
DESTDIR=$stage cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1 \
    || { cat "$work/install.log" >&2; fail "cmake --install failed"; }

folder=$root/lib/quelvo-director
data=$root/share/quelvo-director
for file in "$folder/Quelvo Director" "$folder/quelvo-jack-probe"; do
    [ -f "$file" ] && [ -x "$file" ] || fail "no program $file"
done
# Only the programs under lib: the data is the same on every architecture.
others=$(find "$folder" -mindepth 1 ! -name "Quelvo Director" ! -name quelvo-jack-probe)
[ -z "$others" ] || fail "more than the programs under lib/quelvo-director: $others"
for file in "$data/Resources/Licenses.html" "$data/Resources/quelvo-director.svg" \
            "$root/share/applications/org.quelvo.director.desktop" \
            "$root/share/metainfo/org.quelvo.director.metainfo.xml" \
            "$root/share/mime/packages/quelvo-director.xml" \
            "$root/share/icons/hicolor/scalable/apps/quelvo-director.svg" \
            "$root/share/icons/hicolor/scalable/mimetypes/application-x-quelvo-project.svg" \
            "$root/share/man/man1/quelvo-director.1.gz" \
            "$root/share/doc/quelvo-director/copyright" \
            "$root/share/doc/quelvo-director/changelog.gz"; do
    [ -f "$file" ] || fail "not installed: $file"
done

# The PNG icons, each of the size its folder names.
for size in 48 128 256; do
    png=$root/share/icons/hicolor/${size}x$size/apps/quelvo-director.png
    [ -f "$png" ] || fail "not installed: $png"
    measured=$(python3 -c 'import struct, sys
data = open(sys.argv[1], "rb").read(24)
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
print("%dx%d" % struct.unpack(">II", data[16:24]))' "$png") || fail "$png is no PNG"
    [ "$measured" = "${size}x$size" ] || fail "$png is $measured"
done

# The launcher: a program of its own (a link would count the program twice in the
# package's Installed-Size) that starts the program under its own prefix, also
# through a link to it elsewhere and without a display: the version and usage
# answers need none.
launcher=$root/bin/quelvo-director
[ -f "$launcher" ] && [ -x "$launcher" ] && [ ! -L "$launcher" ] || fail "bin/quelvo-director is no program of its own"
ln -s "$launcher" "$work/linked-launcher"
version=$(sed -n 's/^project(QuelvoDirector VERSION \([0-9.]*\).*/\1/p' "$tests/../CMakeLists.txt")
for start in "$launcher" "$work/linked-launcher"; do
    said=$(env -u DISPLAY "$start" --version 2>"$work/launcher.err") || fail "$start --version: status $?: $(cat "$work/launcher.err")"
    [ "$said" = "Quelvo Director $version" ] || fail "$start --version said: $said"
done
status=0
env -u DISPLAY "$launcher" --no-such-option >/dev/null 2>"$work/launcher.err" || status=$?
[ "$status" -eq 2 ] && grep -q '^Usage: quelvo-director' "$work/launcher.err" \
    || fail "an unknown option: status $status, $(cat "$work/launcher.err")"

#==============================================================================
# The desktop's validators: anything they say is a fault.
desktopFile=$root/share/applications/org.quelvo.director.desktop
said=$(desktop-file-validate "$desktopFile" 2>&1) || fail "desktop-file-validate: $said"
[ -z "$said" ] || fail "desktop-file-validate: $said"
metainfo=$root/share/metainfo/org.quelvo.director.metainfo.xml
said=$(appstreamcli validate --no-net --no-color "$metainfo" 2>&1) \
    || fail "appstreamcli validate: $said"
# The catalogue's id names the desktop entry, and the record launches that entry.
id=$(sed -n 's|^ *<id>\(.*\)</id>$|\1|p' "$metainfo")
[ "$id.desktop" = "$(basename "$desktopFile")" ] || fail "AppStream id $id, desktop entry $(basename "$desktopFile")"
grep -qF "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fail "the record launches another entry"

#==============================================================================
# The project file type, from the staged database alone, by name and by content.
XDG_DATA_DIRS=$root/share update-mime-database "$root/share/mime"
update-desktop-database "$root/share/applications"

home=$work/home
show=$home/Documents/Quelvo/Projects/Hosting/Hosting.qvp
mkdir -p "$(dirname "$show")" "$home/.local/share" "$home/.config"
cp "$tests/fixtures/projects/Hosting.qvp" "$show"
cp "$show" "$work/Hosting-without-extension"

# xdg-mime outside any desktop session asks `mimetype`, which reads the databases
# of XDG_DATA_HOME and XDG_DATA_DIRS (without a display it asks the X server
# nothing about the desktop either).
staged_xdg() {
    env -u DISPLAY -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u KDE_FULL_SESSION -u GNOME_DESKTOP_SESSION_ID \
        HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" XDG_CONFIG_DIRS="$work/none" \
        XDG_DATA_DIRS="$root/share" "$@"
}
for file in "$show" "$work/Hosting-without-extension"; do
    type=$(staged_xdg xdg-mime query filetype "$file")
    [ "$type" = "application/x-quelvo-project" ] || fail "xdg-mime types $file as '$type'"
done
handler=$(staged_xdg xdg-mime query default application/x-quelvo-project)
[ "$handler" = "org.quelvo.director.desktop" ] || fail "xdg-mime opens a project with '$handler'"

#==============================================================================
# The installed launcher on the show.
contents="$data/Contents/Quelvo Client/Build"
mkdir -p "$contents"
marker="installed client folder $$ $(date +%s%N)"
printf '%s' "$marker" >"$contents/install-check.txt"

control=$home/control
mkdir -m 700 "$control"
: >"$home/dialogs.txt"

# From a folder of its own, by its bare name: argv[0] is "quelvo-director".
cd "$work"
HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_STATE_HOME="$home/.local/state" XDG_DATA_HOME="$home/.local/share" \
XDG_CACHE_HOME="$home/.cache" QUELVO_TEST_CONTROL="$control" QUELVO_DIALOG_SCRIPT="$home/dialogs.txt" \
QUELVO_DIALOG_LOG="$home/dialogs.log" JACK_DEFAULT_SERVER="quelvo-install-check-$$" JACK_NO_START_SERVER=1 \
PATH="$root/bin:$PATH" quelvo-director "$show" >"$work/program.log" 2>&1 &
program=$!

commands=0
answer=
# Sends one command through the control folder and sets `answer` to its result
# ("timeout" when none came within 20 s or the program ended). Not in a subshell:
# each command needs a number of its own.
send() {
    commands=$((commands + 1))
    name=$(printf '%06d' "$commands")
    printf '%s\n' "$1" >"$control/$name.tmp"
    mv "$control/$name.tmp" "$control/$name.cmd"
    if within 20 sh -c '[ -f "$1" ] || ! kill -0 "$2" 2>/dev/null' sh "$control/$name.cmd.done" "$program" \
       && [ -f "$control/$name.cmd.done" ]; then
        answer=$(cat "$control/$name.cmd.done")
    else
        answer=timeout
    fi
}

programFailed() {
    echo "--- program output" >&2
    cat "$work/program.log" >&2 || true
    echo "--- dialogs" >&2
    cat "$home/dialogs.log" >&2 2>/dev/null || true
    fail "$@"
}

state=
opened() {
    send state
    state=$answer
    case $state in
        "ok "*) return 0 ;;
    esac
    # A program that has ended opens nothing more.
    ! kill -0 "$program" 2>/dev/null
}
within 60 opened && case $state in "ok "*) true ;; *) false ;; esac \
    || programFailed "the program did not open the show: $state"
case $state in
    "ok $show|0|"*) ;;
    *) programFailed "the program has another project open, or an edited one: $state" ;;
esac
title=${state#"ok $show|0|"}

# The main window: its title, the class the desktop entry names, and the icon.
window=$(xdotool search --all --pid "$program" --name "^$title\$" | head -n 1)
[ -n "$window" ] || programFailed "no window titled '$title'"
class=$(xprop -id "$window" WM_CLASS)
wanted=$(sed -n 's/^StartupWMClass=//p' "$desktopFile")
[ "$class" = "WM_CLASS(STRING) = \"$wanted\", \"$wanted\"" ] || programFailed "window class $class, desktop entry: $wanted"
icon=$(xprop -id "$window" -notype -f _NET_WM_ICON 32c _NET_WM_ICON)
case $icon in
    "_NET_WM_ICON = 256, 256, "*) ;;
    *) programFailed "window icon: $(printf '%s' "$icon" | head -c 200)" ;;
esac
# Width, height, then ARGB rows: a point on the disc left of the play triangle is
# the icon's opaque blue.
disc=$(printf '%s' "${icon#*= }" | tr -d ' ' | cut -d, -f$((2 + 128 * 256 + 20 + 1)))
[ "$disc" = "$((0xff2d5bc1))" ] || programFailed "window icon pixel (20, 128): $disc"

# The session server: the browser client folder is the installed one.
fetched=
serving() { fetched=$(curl -sf --max-time 5 "http://127.0.0.1:51561/install-check.txt"); }
within 30 serving || programFailed "the session server did not serve the client folder"
[ "$fetched" = "$marker" ] || programFailed "the session server served '$fetched'"

# Quits at a quit request, asking nothing: the show is unedited.
kill -TERM "$program"
within 20 sh -c '! kill -0 "$1" 2>/dev/null' sh "$program" || programFailed "the program did not quit"
wait "$program" || programFailed "the program ended with status $?"
program=
[ ! -s "$home/dialogs.log" ] || programFailed "the program asked something"

#==============================================================================
# The Debian package, made from the build.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 \
    || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
set -- "$work/package"/quelvo-director_*.deb
[ $# -eq 1 ] && [ -f "$1" ] || fail "cpack made no one package: $*"
package=$1

dpkg-deb -c "$package" >"$work/contents.txt"
for path in "./usr/lib/quelvo-director/Quelvo Director" ./usr/lib/quelvo-director/quelvo-jack-probe \
            ./usr/share/quelvo-director/Resources/Licenses.html ./usr/share/applications/org.quelvo.director.desktop \
            ./usr/share/metainfo/org.quelvo.director.metainfo.xml ./usr/share/mime/packages/quelvo-director.xml \
            ./usr/share/icons/hicolor/256x256/apps/quelvo-director.png ./usr/share/doc/quelvo-director/copyright \
            ./usr/bin/quelvo-director; do
    grep -qF " $path" "$work/contents.txt" || { cat "$work/contents.txt" >&2; fail "the package lacks $path"; }
done
! grep -E ' \./usr/lib/quelvo-director/(Resources|Contents)' "$work/contents.txt" || fail "data under /usr/lib"

# Installed-Size (KiB) is what the files take: their sizes rounded up to whole KiB
# each at most, and a block (4 KiB at most) for each folder; never a file counted
# twice.
installedSize=$(dpkg-deb -f "$package" Installed-Size)
set -- $(awk '$1 ~ /^d/ { folders += 1 } $1 !~ /^d/ { bytes += $3; files += 1 } END { print bytes + 0, files + 0, folders + 0 }' \
             "$work/contents.txt")
bytes=$1
files=$2
folders=$3
[ "$installedSize" -ge $((bytes / 1024)) ] && [ "$installedSize" -le $((bytes / 1024 + files + 4 * folders + 1)) ] \
    || fail "Installed-Size $installedSize KiB for $bytes bytes in $files files and $folders folders"
# Only what the package itself owns: no staging database of the desktop's.
! grep -E ' \./usr/share/mime/(mime\.cache|globs|magic)$| \./usr/share/applications/mimeinfo\.cache$' "$work/contents.txt" \
    || fail "the package carries a generated database"

[ "$(dpkg-deb -f "$package" Package)" = quelvo-director ] || fail "package name $(dpkg-deb -f "$package" Package)"
depends=$(dpkg-deb -f "$package" Depends)
for library in libc6 libstdc++6 libasound2 libavcodec libcurl libfreetype6 libx11-6 libxrandr2; do
    case ", $depends" in
        *", $library"*) ;;
        *) fail "Depends lacks $library: $depends" ;;
    esac
done
recommends=$(dpkg-deb -f "$package" Recommends)
for recommended in wkhtmltopdf xdg-utils; do
    case ", $recommends," in
        *", $recommended,"*) ;;
        *) fail "Recommends lacks $recommended: $recommends" ;;
    esac
done
# A JACK server is suggested, never recommended: PipeWire's JACK layer serves as well.
names() { printf '%s\n' "$1" | tr ',|' '\n\n' | sed 's/([^)]*)//; s/ //g'; }
! names "$recommends" | grep -qx jackd2 || fail "Recommends pulls a JACK server: $recommends"
suggests=$(dpkg-deb -f "$package" Suggests)
names "$suggests" | grep -qx jackd2 || fail "Suggests lacks jackd2: $suggests"
echo "install-check: $(basename "$package"), Depends: $depends"
