#!/usr/bin/env bash
# The schedule's service unit is hardened as systemd's own services are: systemd's own rating of
# its exposure, read from the unit file alone (nothing is started), is "OK" (2.0 or below).
#   check-service-hardening.sh UNIT_FILE
set -euo pipefail
unit=$1
# The rating's scale runs from 0 to 10; the threshold is given in tenths.
threshold=20
if ! rating=$(systemd-analyze security --offline=yes --threshold=$threshold "$unit" 2>&1); then
  echo "$rating" | grep -v "✓"
  echo "$unit: exposed beyond $threshold/10 (systemd-analyze security), or the unit is not valid" >&2
  exit 1
fi
echo "$rating" | tail -n 1
