<?php
// Runs Linux programs (the PHP back end and its tools) for the Windows test programs under Wine. Wine starts
// a Linux program when asked, but neither waits for it nor learns its exit status, so the tests ask this
// runner instead (tests/support/ChildProcess_win32.cpp). tests/support/wine-test.sh starts one runner per
// test program and stops it afterwards.
//
// It listens on a free loopback port and prints the port on its first line. One request per connection,
// a line of JSON, answered with a line of JSON; paths are Linux paths:
//   {"spawn": [program, arguments...], "env": {NAME: value}, "out": file, "err": file, "append": bool}
//   (and "in": file, the standard input, the null device when absent)
//                         -> {"id": n}, n = 0 when the program could not be started
//   {"poll": n}           -> {"running": bool, "exit": status}   (status -1 while running or when unknown)
//   {"stop": n}           -> {"exit": status}                    (SIGTERM, then the end is awaited)
//   {"quit": true}        -> {}                                  (stops every program still running)

$server = stream_socket_server('tcp://127.0.0.1:0', $errno, $error);
if ($server === false) {
    fwrite(STDERR, "linux-runner: cannot listen: $error\n");
    exit(1);
}
$name = stream_socket_get_name($server, false);
echo substr($name, strrpos($name, ':') + 1), "\n";
fflush(STDOUT);

$children = []; // id => ['process' => resource, 'exit' => int|null]
$next = 1;

function child_status(array &$child): array
{
    if ($child['exit'] !== null) {
        return ['running' => false, 'exit' => $child['exit']];
    }
    $status = proc_get_status($child['process']);
    if ($status['running']) {
        return ['running' => true, 'exit' => -1];
    }
    // The exit code is reported once: keep it.
    $child['exit'] = $status['signaled'] ? -1 : $status['exitcode'];
    return ['running' => false, 'exit' => $child['exit']];
}

function child_stop(array &$child): int
{
    $status = child_status($child);
    if ($status['running']) {
        proc_terminate($child['process'], 15);
        for ($i = 0; $i < 200 && child_status($child)['running']; ++$i) {
            usleep(50000);
        }
        if (child_status($child)['running']) {
            proc_terminate($child['process'], 9);
            while (child_status($child)['running']) {
                usleep(10000);
            }
        }
    }
    return $child['exit'] ?? -1;
}

while (true) {
    $connection = @stream_socket_accept($server, -1);
    if ($connection === false) {
        continue;
    }
    $request = json_decode((string)fgets($connection), true);
    $answer = [];
    if (!is_array($request)) {
        $answer = ['error' => 'not a JSON object'];
    } elseif (isset($request['spawn'])) {
        $environment = getenv();
        foreach ($request['env'] ?? [] as $variable => $value) {
            $environment[$variable] = (string)$value;
        }
        $mode = !empty($request['append']) ? 'a' : 'w';
        $descriptors = [0 => ['file', $request['in'] ?? '/dev/null', 'r'], 1 => ['file', $request['out'], $mode],
                        2 => ['file', $request['err'], $mode]];
        $process = @proc_open($request['spawn'], $descriptors, $pipes, null, $environment);
        if (is_resource($process)) {
            $children[$next] = ['process' => $process, 'exit' => null];
            $answer = ['id' => $next++];
        } else {
            $answer = ['id' => 0];
        }
    } elseif (isset($request['poll'])) {
        $answer = isset($children[$request['poll']]) ? child_status($children[$request['poll']])
                                                     : ['running' => false, 'exit' => -1];
    } elseif (isset($request['stop'])) {
        $answer = ['exit' => isset($children[$request['stop']]) ? child_stop($children[$request['stop']]) : -1];
    } elseif (isset($request['quit'])) {
        foreach ($children as &$child) {
            child_stop($child);
        }
        fwrite($connection, "{}\n");
        fclose($connection);
        exit(0);
    }
    fwrite($connection, json_encode($answer) . "\n");
    fclose($connection);
}
