# The start both installation checks share (check-install.sh, check-deb.sh), sourced with their
# arguments BUILD_DIR VERSION "PROGRAM...": sets build, version and programs, loads the expected
# files, and makes a scratch folder that is removed on exit.
build=$1
version=$2
read -ra programs <<<"$3"
source "$(dirname "${BASH_SOURCE[0]}")/expected-files.sh"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
