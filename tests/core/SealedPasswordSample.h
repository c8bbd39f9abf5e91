// A password as an existing settings file holds it: sealed by a separate sealer (Python's PBKDF2 and MD5, the
// openssl tool's AES-256-CBC, Latin-1 and Base64 of Python) under the launcher's storage key.
#pragma once

inline const char* const StorageKey = "StoredPasswordKey-01";

inline const char* const GoldenPassword = "пароль \"с кавычками\" 'и' «ёлки»";
inline const char* const GoldenStored = "wqgGwoMzGMKtwo55w7HCt8OLezV0ZwrCshspeMKQwoHDrcKsDGnCnSBzwp4DVsOfXsKZA8K0YMKb\r\n"
                                        "YMKQw7TCvsOwbsKzLRvCt8KqFUnDsz7DlSnDlsOQBilUO3fDsXfCtsOPwo/DsMOpw7bCtsKIwrV3\r\n"
                                        "wqTDocK/w7jCrVXDqMOwEMOdwoLDkMOHWy7Dp8OJKsKdFcOZSMKhw5B8w5N9w4R3ZsO5bMOMcQQr\r\n"
                                        "w43DiQk1Y3HCrMO8w7DDoMKMRcKFwrvCmsKow77DjjMzJ8K7wqTDtS4Hw4sOCRPCm8OTwoXCr8Ku\r\n"
                                        "wrjCl2PDhMKAw7MOM2XCsnQjRMOXBRfDvMOnJE87woNHUHVFYB/Dp8OkwrU8E2TDqsOiSgHCilLC\r\n"
                                        "gl7Cgy/DtsKKw4nDi8OWw7LDmDXDnsKrIMObPDtXwrXDhUBGTjZnI8KJHk8wwo3Cg8K4FQ0QKMKU\r\n"
                                        "NsKbP2XCr8OEwr/DpsKDZFwbw650w4bCtcO3w5HCn8Kqw6V+UTYLXsOfwrfCpCli";

// Passwords as an older launcher on Windows sealed them: the password's bytes in the system's ANSI code page
// sealed, the sealed bytes read as characters of that code page, their UTF-8 in Base64 (the same separate
// sealer, with Python's code page tables; the sealing was drawn again until no byte fell on a gap of the
// table, where Windows and Python differ). Windows opens each in its own code page.
struct TCodePageSample {
    unsigned CodePage;
    const char* Password;
    const char* Stored;
};
inline const TCodePageSample CodePageSamples[] = {
    {1251, GoldenPassword,
     "0JzigKZuYNGH0YLQpnbRjtGJ4oCd0L0nwqzQnkTRhU4H0LoLLNGK0YB/EtClJOKAlNGB0JbigJ7i\r\n"
     "gJRNXFwd0IkTD3hVVBkZ0Z/QsDwvWnMfAn7QiyTRgdCYFdCQwq090JbQng984oCg0IPRlQ94Pw9v\r\n"
     "0J1WAmDQoRoh0KHQgdCTdVwKFVtb0YPQpVAFd3XRn23igJ0BwqtkwqYh0IXQkFjRjMK2QhbRlX83\r\n"
     "cH8wBVfRliwmYNCvBGVV0K7RjhBQ0IjQjmLQuVHQpwnQriTCp2zQlx8LSgd90IXRjMKxcNCdPcK7\r\n"
     "ZOKEolPQlA/QoG3Ri07RjdCdKlnigJ5r0LRF0YvQltGcUhc10LJfSuKAmHZfXdGaZ9GOJNCr0Jk2\r\n"
     "4oC60Ks7Z1oSBdCd0JYLLdCU0Y5wf39j0KjQkhTCqdGCUXtN0pHRigl80JXCp9CY0LM0wrfRlcKs\r\n"
     "IxArTtGJCHBfWjnRhMK2wqBwe8Kw0ZTQqCvQsSZF0ZoS0YFB0YM="},
    // Letters where the code page differs from Latin-1 ("€", "Œ"), so only its own table opens it.
    {1252, "pässwörd \"€uro\" 'ÿ' «Œ»",
     "ags0w47CtljCoELCteKAmFrLhsW9NeKAsMOJRMK7EcK1YkDDiD7igKHCqcOCcmTCoMO0w7nCvSRZ\r\n"
     "DuKAmGkxwqMe4oCUw5YJw6vDh0o6fsO2xbjDuHlCwqcdfMOZw6/DksWgHFhGw4xNBSLDvhAIZcOX\r\n"
     "UknCuT3CvMOgw6PDh8O7xpIvw5rDv15SdnoQACodQkpdw4xBOcONMDo5CShgw7UjFh7Cr8K+HMOq\r\n"
     "WAY/JQvDry3DlEHDllVrK8K+xZLCrlvFklfDlDzFksOcVSUKw4LDim99w7hbDXwRacOlwqY/w7cA\r\n"
     "X1DDi3QRF0nDn8OWw6bCqsK2w4HFkynDsgpYw4zDoXTDo+KAoWLDnm4Xw6lmD8OXOiZRccOhw7se\r\n"
     "YMK+EsORdOKCrMOkw6zDoMKqw73igLBvNznCqjonJcOVw4DDkUvCp8Kuw59d4oCaFWHDjhXigJzD\r\n"
     "isOuwqTCoG7GkhFVUzk6chjDuCPLnAzDi8OeK2LFk0vDiWJXRAtk"},
};
