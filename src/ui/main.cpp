#include <cstdio>

#include "CutterApp.h"
#include "DialogTemplate.h"

int main(int argc, char** argv)
{
    try {
        CCutterApp app(argc, argv);
        app.InitInstance();
    } catch (const TemplateError& e) {
        std::fprintf(stderr, "orvikta: broken resources: %s\n", e.what());
        return 1;
    }
    return 0;
}
