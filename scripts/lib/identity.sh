# shellcheck shell=bash
# Who this process really is. Inside `unshare -r` (a user namespace of its
# own) a user is uid 0, but that root is only the user who made the
# namespace: it cannot install packages, bind ports of the machine's own
# network or take another user's identity (no other uid is mapped there).
# Sourced, not run.

# Is this process the machine's root: uid 0 in the initial user namespace,
# whose map holds every uid as itself?
real_root() {
  [[ $(id -u) -eq 0 ]] || return 1
  [[ $(awk '{ print $1, $2, $3 }' /proc/self/uid_map 2>/dev/null) == "0 0 4294967295" ]]
}
