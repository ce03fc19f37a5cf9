#!/bin/sh
# Runs a test in a mount namespace of its own, where it may mount a small tmpfs or a read-only
# bind without touching the machine's mounts. Only root may; as another user the test runs as
# it is and skips what needs the namespace.
if [ "$(id -u)" = 0 ] && unshare --mount --propagation private true 2>/dev/null; then
    TOLVANE_PRIVATE_MOUNTS=1 exec unshare --mount --propagation private -- "$@"
fi
exec "$@"
