// A tiny client of the installed library: it sees only <vortal/...> and the installed shared library.
#include <vortal/CIVortalExpress.h>

#include <cstdio>

int main()
{
    vortal::CIVortalExpress engine;
    if (engine.GetPropLong(vortal::tVersion) != 5 || engine.PropertyValid(vortal::tLastTag) != 0)
        return 1;
    try {
        (void)engine.GetPropLong(vortal::tPlaceholder3);
        return 2;
    } catch (const vortal::CVTEException& error) {
        if (error.code() != 49)
            return 3;
    }
    engine.Shutdown();
    std::puts("vortalexpress client ok");
    return 0;
}
