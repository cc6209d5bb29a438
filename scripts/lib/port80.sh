# Shell functions shared by the scripts that serve on port 80 of loopback
# addresses (the demo and the tests). Sourced, not run.

# May this process bind port 80? As root, with CAP_NET_BIND_SERVICE, or when
# the kernel lets everyone bind it.
may_bind_80() {
  [[ $(id -u) -eq 0 ]] && return 0
  local caps unpriv
  caps=$(sed -n 's/^CapEff:[[:space:]]*//p' /proc/self/status)
  (((0x${caps:-0} >> 10) & 1)) && return 0
  unpriv=$(cat /proc/sys/net/ipv4/ip_unprivileged_port_start 2>/dev/null || echo 1024)
  ((unpriv <= 80))
}
