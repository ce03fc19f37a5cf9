// Only the precompiled headers are built from this target.
