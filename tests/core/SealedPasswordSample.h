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
