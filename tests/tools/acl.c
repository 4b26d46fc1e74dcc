/* acl PATH: prints the access list of a file or folder as security
   descriptor text ("D:P(A;OICI;FA;;;BA)..."), exit 1 when it cannot. */
#include <windows.h>
#include <sddl.h>
#include <stdio.h>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    DWORD size = 0;
    GetFileSecurityA(argv[1], DACL_SECURITY_INFORMATION, NULL, 0, &size);
    PSECURITY_DESCRIPTOR descriptor = LocalAlloc(LPTR, size ? size : 1);
    LPSTR text = NULL;
    if (!descriptor || !GetFileSecurityA(argv[1], DACL_SECURITY_INFORMATION, descriptor, size, &size) ||
        !ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                              &text, NULL)) {
        fprintf(stderr, "acl: %s: error %lu\n", argv[1], GetLastError());
        return 1;
    }
    puts(text);
    return 0;
}
