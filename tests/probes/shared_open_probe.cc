// A second process for the shared-open test.
//   shared_open_probe get   prints the shared byte
//   shared_open_probe hold  sets it, prints "held" and waits to be killed
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/env.h"

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    yr::Env *env = yr::GetEnv();
    if (std::strcmp(argv[1], "get") == 0) {
        std::printf("%d\n", env->GetSharedOpen());
        return 0;
    }
    if (std::strcmp(argv[1], "hold") == 0) {
        env->SetSharedOpen(1);
        std::printf("held\n");
        std::fflush(stdout);
        for (int i = 0; i < 600; ++i) sleep(1);
        return 0;
    }
    return 2;
}
