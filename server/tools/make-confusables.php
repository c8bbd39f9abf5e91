<?php
// Writes lib/confusables.php: the prototype of every character that Unicode's confusables data (UTS #39)
// maps to another one, as ICU on this machine has it, for Text::skeleton(). PHP's intl compares two texts
// by their skeletons (Spoofchecker::areConfusable) but cannot give a skeleton to store; ICU can, through
// FFI, which the command line allows and a web server's PHP does not. Run with the PHP command line of a
// machine with libicu:
//     php server/tools/make-confusables.php > server/lib/confusables.php
// After a change of the table the stored skeletons of existing accounts must be made anew (a new schema
// version in Storage does that).
declare(strict_types=1);

$major = (int)INTL_ICU_VERSION;
$icu = FFI::cdef("
    typedef struct USpoofChecker USpoofChecker;
    USpoofChecker *uspoof_open_$major(int *status);
    int uspoof_getSkeletonUTF8_$major(const USpoofChecker *checker, unsigned int type, const char *id, int length,
                                      char *destination, int capacity, int *status);", "libicui18n.so.$major");
$status = FFI::new('int');
$checker = $icu->{"uspoof_open_$major"}(FFI::addr($status));
if ($status->cdata > 0) {
    fwrite(STDERR, "ICU cannot open a spoof checker (error {$status->cdata})\n");
    exit(1);
}
$buffer = FFI::new('char[256]');
$literal = fn(string $text) => '"' . implode('', array_map(fn(string $character) => ord($character) >= 0x20 && ord($character) < 0x7F
    && !in_array($character, ['"', '\\', '$'], true) ? $character : sprintf('\u{%04X}', IntlChar::ord($character)),
    mb_str_split($text, 1, 'UTF-8'))) . '"';
$lines = [];
for ($code = 0; $code <= 0x10FFFF; $code++) {
    if ($code >= 0xD800 && $code <= 0xDFFF) {
        continue;
    }
    $character = IntlChar::chr($code);
    // The skeleton maps each character of a decomposed text: only characters that decomposition keeps.
    if (Normalizer::normalize($character, Normalizer::NFD) !== $character) {
        continue;
    }
    $status->cdata = 0;
    $length = $icu->{"uspoof_getSkeletonUTF8_$major"}($checker, 0, $character, strlen($character), $buffer, 256, FFI::addr($status));
    if ($status->cdata > 0) {
        fwrite(STDERR, sprintf("ICU cannot give the skeleton of U+%04X (error %d)\n", $code, $status->cdata));
        exit(1);
    }
    $skeleton = FFI::string($buffer, $length);
    if ($skeleton !== $character) {
        $lines[] = '    ' . $literal($character) . ' => ' . $literal($skeleton) . ',';
    }
}
echo "<?php\n// Written by tools/make-confusables.php from ICU ", INTL_ICU_VERSION, " (Unicode ", IntlChar::UNICODE_VERSION, "): each character\n",
    "// and its prototype in Unicode's confusables data. Do not edit.\nreturn [\n", implode("\n", $lines), "\n];\n";
