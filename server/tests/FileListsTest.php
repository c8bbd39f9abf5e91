<?php
declare(strict_types=1);

use Quarnel\Envelope;
use Quarnel\FileLists;

const LIST_KEY = 'QuarnelDemoServerKey';

function open_list(string $path, string $key = LIST_KEY): ?array
{
    $text = Envelope::open((string)@file_get_contents($path), $key);
    return $text === null ? null : json_decode($text, true);
}

// A data tree with two clients (one named with backslashes in the catalogue) and a Java runtime.
function client_tree(string $state): array
{
    $data = "$state/www/data";
    write_file("$data/clients/one/client.jar", 'client jar');
    write_file("$data/clients/one/mods/Магия.jar", str_repeat('m', 1000));
    write_file("$data/clients/one/natives/lib x.so", '');
    write_file("$data/clients/two/options.txt", 'two');
    write_file("$data/java/jre17/bin/java", 'java launcher');
    write_file("$data/unlisted/stray.txt", 'not in any list');
    return ['servers' => [['client_folder' => 'clients/one'], ['client_folder' => 'clients\\two'], ['client_folder' => 'clients/one']],
        'java_info' => ['java64_folder' => 'java/jre17']];
}

return [
    'every client folder and the Java folder get one sealed list of their files' => function () {
        $state = make_state();
        $catalogue = client_tree($state);
        $report = [];
        same(true, FileLists::writeAll($catalogue, "$state/www/data", LIST_KEY, $report));
        same(['clients/one.json: 3 files, 1010 bytes', 'clients/two.json: 1 files, 3 bytes', 'java/jre17.json: 1 files, 13 bytes'], $report);
        same(['files' => [
            ['path' => 'clients/one/client.jar', 'size' => 10, 'hash' => md5('client jar')],
            ['path' => 'clients/one/mods/Магия.jar', 'size' => 1000, 'hash' => md5(str_repeat('m', 1000))],
            ['path' => 'clients/one/natives/lib x.so', 'size' => 0, 'hash' => 'd41d8cd98f00b204e9800998ecf8427e'],
        ]], open_list("$state/www/data/clients/one.json"));
        same([['path' => 'clients/two/options.txt', 'size' => 3, 'hash' => md5('two')]], open_list("$state/www/data/clients/two.json")['files']);
        same('java/jre17/bin/java', open_list("$state/www/data/java/jre17.json")['files'][0]['path']);
        same(null, open_list("$state/www/data/clients/one.json", 'AnotherServerKey0000'), 'sealed with the key');
    },

    'a list never holds another list of the same run' => function () {
        $state = make_state();
        write_file("$state/www/data/a/file.txt", 'a');
        write_file("$state/www/data/a/b/file.txt", 'b');
        $report = [];
        $catalogue = ['servers' => [['client_folder' => 'a'], ['client_folder' => 'a/b']]];
        FileLists::writeAll($catalogue, "$state/www/data", LIST_KEY, $report);
        FileLists::writeAll($catalogue, "$state/www/data", LIST_KEY, $report);
        same(['a/b/file.txt', 'a/file.txt'], array_column(open_list("$state/www/data/a.json")['files'], 'path'));
    },

    'folders the launcher could not take are reported and the others still written' => function () {
        $state = make_state();
        write_file("$state/www/data/clients/case/Mods/A.jar", '1');
        write_file("$state/www/data/clients/case/mods/a.jar", '2');
        write_file("$state/www/data/clients/good/a.jar", '3');
        write_file("$state/www/data/clients/dot/config/.settings", '4');
        $report = [];
        same(false, FileLists::writeAll(['servers' => [['client_folder' => 'clients/case'], ['client_folder' => 'clients/missing'],
            ['client_folder' => 'clients/good'], ['client_folder' => 'clients/dot']]], "$state/www/data", LIST_KEY, $report));
        check(str_starts_with($report[0], 'clients/case.json: not written:') && str_contains($report[0], 'letter case'), $report[0]);
        check(str_starts_with($report[1], 'clients/missing.json: not written:'), $report[1]);
        same('clients/good.json: 1 files, 1 bytes', $report[2]);
        same('clients/dot.json: not written: clients/dot/config/.settings has a name that begins with a dot, which is not served', $report[3]);
        check(!file_exists("$state/www/data/clients/case.json") && !file_exists("$state/www/data/clients/dot.json"));
        mkdir("$state/www/data/ok/x", 0700, true);
        same(['../x', '/abs'], array_values(array_filter(['../x', '/abs', 'ok/x'], function ($folder) use ($state) {
            try {
                FileLists::entries("$state/www/data", $folder);
            } catch (Quarnel\FileListError) {
                return true;
            }
            return false;
        })));
    },

    'bin/make-lists writes the lists the development server hands out with their files' => function () {
        $state = make_state();
        $catalogue = client_tree($state);
        write_file("$state/catalogue.json", json_encode($catalogue));
        [$status, $output] = run_bin($state, ['make-lists'], ['QUARNEL_SERVER_KEY' => HTTP_KEY]);
        same(0, $status, $output);
        same(3, substr_count($output, "\n"));
        $server = new Served($state);
        foreach (['clients/one', 'clients/two', 'java/jre17'] as $folder) {
            [$status, $sealed] = $server->request('GET', "/data/$folder.json");
            same(200, $status);
            $files = json_decode((string)Envelope::open($sealed, HTTP_KEY), true)['files'] ?? null;
            check(is_array($files) && $files !== [], "the list of $folder");
            foreach ($files as $file) {
                [$status, $bytes] = $server->request('GET', '/data/' . implode('/', array_map('rawurlencode', explode('/', $file['path']))));
                same([200, $file['size'], $file['hash']], [$status, strlen($bytes), md5($bytes)], $file['path']);
            }
        }
        write_file("$state/catalogue.json", '{"servers":[{"client_folder":"../up"}]}');
        same(1, run_bin($state, ['make-lists'], ['QUARNEL_SERVER_KEY' => HTTP_KEY])[0], 'a catalogue that climbs');
        same(1, run_bin(make_state(['demo' => false]), ['make-lists'])[0], 'no key');
    },
];
