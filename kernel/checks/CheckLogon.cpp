/*
 * Looks up the stored user and password, checks and completes the user name, and only then turns
 * the password into clear text.
 */
#include "kernel/checks/CheckLogon.h"

#include "foundation/KvcValidate.h"

int CheckLogonAccount(const CTwCfgServerCredentials& credentials, const char* credentialName,
                      const char* computer, CKvcString& account, CKvcString& password,
                      CKvcString& error) {
    CKvcString user;
    if (credentials.Find(credentialName, user, password) == 0) {
        error.Format("No credentials configured for computer [%s]", computer);
        return 0;
    }
    if (KvcMakeDomainAccount("", user.c_str(), account) != 0) {
        error.Format("Invalid Windows account format: [%s]", user.c_str());
        // Find has already filled the password, so it is emptied before the failure is returned.
        password.Set("");
        return 0;
    }
    password.Unscramble();
    return 1;
}
