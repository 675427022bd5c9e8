# Sourced by the build scripts. Compiler caching that survives a fresh clone in another folder:
# paths inside the checkout are hashed relative to it, and the working directory is left out of
# the hash (the builds carry debug information), so CI's clone of the same tree hits the cache
# that earlier builds on the machine filled. Three build trees (release, sanitizers, fuzzing) of
# the whole project fit in the size below.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-20G}
