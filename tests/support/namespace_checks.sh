# Sourced by the scripts that run a test program in private namespaces. Each
# check exits 77 (skipped) with a message where the machine cannot do it.

# Every named tool is on PATH.
skip_unless_tools() {
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "SKIPPED: $tool is missing (scripts/deps.sh installs it); the test needs private namespaces" >&2
      exit 77
    fi
  done
}

# `unshare FLAGS true` works; WHAT names the namespaces, for the message.
skip_unless_unshare() {
  local flags=$1 what=$2
  if ! unshare "$flags" true 2>/dev/null; then
    echo "SKIPPED: this machine does not allow $what (unshare $flags failed)" >&2
    exit 77
  fi
}
