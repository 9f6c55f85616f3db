#!/usr/bin/env bash
# System calls live in src/platform and src/shell: fails on any other back-end file that
# includes a POSIX or Linux header, naming the file, the line and the header.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
headers='sys/|unistd|fcntl|pwd|grp|poll|netinet/|arpa/|netdb|net/|termios|signal|dirent|pthread|spawn|sched|dlfcn|glob|libgen|semaphore|syslog|pty|utmp|mqueue'
found=$(cd "$root" && git ls-files -- 'src/*.cpp' 'src/*.hpp' 'src/*.h' |
  grep -v -e '^src/platform/' -e '^src/shell/' |
  xargs -r grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]*<($headers)[^>]*>" --)
if [ -n "$found" ]; then
  echo "$found"
  echo "system headers outside src/platform and src/shell: put the call behind a platform layer"
  exit 1
fi
exit 0
