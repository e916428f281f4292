# Sourced by scripts/setup.sh, run.sh and test.sh: runs a long step with its
# output kept in a file, and keeps the terminal told how far it is, so that
# no step is ever a long silence. The caller defines log (one line with its
# own tag, such as "[setup] ").

# Where the step has got to, cut to fit one line: Ninja's last status line
# (the last build step finished) without its counts when the output has one
# (compiler messages come between them), else the last line that says
# something.
progress_last_line() {
  local line
  line=$(grep '^\[[0-9]*/[0-9]*\] ' "$1" 2>/dev/null | tail -n 1 || true)
  [ -n "$line" ] || line=$(grep -v '^[[:space:]]*$' "$1" 2>/dev/null | tail -n 1 || true)
  line=${line#\[*\] }
  line=${line//$'\r'/}
  [ ${#line} -le 110 ] || line="${line:0:107}..."
  printf '%s' "$line"
}

# quiet_step WHAT LOG CMD...: runs CMD with its output going to the file LOG
# and says how far it is at WHAT: at each further tenth of the steps when the
# output holds Ninja's "[done/total]" lines, and in any case at least every
# 15 seconds (so never 20 on a loaded machine), naming where it has got to;
# then that it is done. The status is CMD's.
quiet_step() {
  local what=$1 output=$2; shift 2
  local start=$SECONDS last=$SECONDS shown=0 tenth pid progress finished total now
  "$@" >"$output" 2>&1 &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    sleep 1
    progress=$(grep -o '^\[[0-9]*/[0-9]*\]' "$output" 2>/dev/null | tail -n 1 || true)
    tenth=$shown
    if [ -n "$progress" ]; then
      finished=${progress#[}; finished=${finished%%/*}
      total=${progress#*/}; total=${total%]}
      [ "$total" -gt 0 ] && tenth=$((finished * 10 / total))
    fi
    if [ "$tenth" -gt "$shown" ] || [ $((SECONDS - last)) -ge 15 ]; then
      shown=$tenth
      last=$SECONDS
      now=$(progress_last_line "$output")
      if [ -n "$progress" ]; then
        log "$what: $((tenth * 10))% ($finished of $total steps, $((SECONDS - start)) s): $now"
      elif [ -n "$now" ]; then
        log "$what: still working ($((SECONDS - start)) s): $now"
      else
        log "$what: still working ($((SECONDS - start)) s)"
      fi
    fi
  done
  local status=0
  wait "$pid" || status=$?
  [ "$status" -ne 0 ] || log "$what: done ($((SECONDS - start)) s)"
  return "$status"
}

# loud_failure WHAT LOG: after a failed quiet_step, the part of its output
# that says why (a compiler's errors follow Ninja's "FAILED:" line), then
# where the whole of it is.
loud_failure() {
  local what=$1 output=$2
  if grep -q '^FAILED: ' "$output" 2>/dev/null; then
    sed -n '/^FAILED: /,$p' "$output" | head -n 80
  else
    tail -n 40 "$output"
  fi
  log "$what failed; the whole output is $output"
}

# show_warnings WHAT LOG: a compiler's warnings in a build that succeeded,
# which the quiet output would otherwise hide.
show_warnings() {
  local what=$1 output=$2 count
  count=$(grep -c 'warning: ' "$output" 2>/dev/null || true)
  [ "${count:-0}" -gt 0 ] || return 0
  log "$what gave $count warning line(s):"
  grep -B2 -A4 'warning: ' "$output" | head -n 80
}
