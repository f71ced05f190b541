#pragma once
// A process that holds a destination secret (an S3 secret key, the
// passwords of an rclone remote) must not leave it in a core file when it
// crashes, nor let another process of the same user read its memory.
// forbid() makes this process non-dumpable (no core, no ptrace attach, its
// /proc entries no longer the user's) and sets the soft core-file limit to
// 0, which the tools it starts inherit: an rclone child holds the same
// secret in its environment. Called wherever a secret comes into the
// process; it holds for the rest of the process's life, as the secret may.

namespace ferrow::CoreDumps {

void forbid();

// Whether forbid() holds now: the process is non-dumpable and its soft
// core-file limit is 0.
bool forbidden();

}  // namespace ferrow::CoreDumps
