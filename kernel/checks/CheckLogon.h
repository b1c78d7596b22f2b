// The account a check logs on with: the server credentials stored for a name, the user in the
// "DOMAIN\user" form and the password in clear. A pure function on the thread's copy of the
// credentials; the caller clears the password when done.
#pragma once

#include "config/TwCredentials.h"
#include "foundation/KvcString.h"

// 1 with account and password set; 0 with the explanation in error: no credentials stored for
// credentialName ("computer" names the target in the text), or a malformed user name.
int CheckLogonAccount(const CTwCfgServerCredentials& credentials, const char* credentialName,
                      const char* computer, CKvcString& account, CKvcString& password,
                      CKvcString& error);
