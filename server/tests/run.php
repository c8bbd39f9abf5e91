<?php
// Runs the back end's tests: every tests/*Test.php returns an array of test name => closure. Prints one
// line per test and closes with "N passed, N failed, N skipped"; the exit status is 1 when any failed.
// Usage: php run.php [name filter]
declare(strict_types=1);

require_once __DIR__ . '/support.php';

// The tests choose their keys and state folders themselves.
foreach (['QUARNEL_SERVER_KEY', 'QUARNEL_SERVER_STATE', 'QUARNEL_DB_PASSWORD'] as $name) {
    putenv($name);
    unset($_SERVER[$name], $_ENV[$name]);
}

// The scripts report broken configurations through error_log; the tests provoke those on purpose.
ini_set('error_log', '/dev/null');

$filter = $argv[1] ?? '';
echo 'database: ', test_database(), "\n";
$counts = ['passed' => 0, 'failed' => 0, 'skipped' => 0];
$files = glob(__DIR__ . '/*Test.php');
sort($files);
foreach ($files as $file) {
    $suite = basename($file, '.php');
    foreach (require $file as $name => $test) {
        $full = "$suite: $name";
        if ($filter !== '' && !str_contains($full, $filter)) {
            continue;
        }
        try {
            $test();
            $counts['passed']++;
            echo "ok      $full\n";
        } catch (SkipTest $skip) {
            $counts['skipped']++;
            echo "skipped $full: {$skip->getMessage()}\n";
        } catch (Throwable $failure) {
            $counts['failed']++;
            $where = $failure instanceof AssertionFailed ? $failure->where : basename($failure->getFile()) . ':' . $failure->getLine();
            echo "FAILED  $full ($where): {$failure->getMessage()}\n";
        } finally {
            remove_temp_dirs();
        }
    }
}
echo "{$counts['passed']} passed, {$counts['failed']} failed, {$counts['skipped']} skipped\n";
exit($counts['failed'] === 0 ? 0 : 1);
