# Sourced by the scripts that start the local fortune service: reads the one line it
# prints once it accepts connections,
#
#   listening https://HOST:PORT ca=PATH
#
# wait_for_ready_line FILE PID
#   waits until the service PID has written that line to FILE, then sets
#   $service_address (https://HOST:PORT) and $service_ca from it. Fails, saying
#   why, if the service ends first, writes something else, or is not ready
#   within a minute (making its throwaway CA takes seconds on a busy machine).
wait_for_ready_line() {
    local file=$1 pid=$2 line deadline=$((SECONDS + 60))
    # `read` fails on a line whose newline has not been written yet.
    until IFS= read -r line <"$file"; do
        if ! kill -0 "$pid" 2>/dev/null; then
            echo "the local fortune service ended before it was ready" >&2
            return 1
        fi
        if [ "$SECONDS" -ge "$deadline" ]; then
            echo "the local fortune service did not become ready" >&2
            return 1
        fi
        sleep 0.05
    done
    if ! [[ $line =~ ^listening\ (https://[^ ]+:[1-9][0-9]*)\ ca=(.*)$ ]]; then
        echo "the local fortune service said \"$line\", not where it listens" >&2
        return 1
    fi
    service_address=${BASH_REMATCH[1]}
    service_ca=${BASH_REMATCH[2]}
}
