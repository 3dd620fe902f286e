// A library for the search-path check: built twice, once planted in a working
// directory and once beside the test program, each answering its own number.
extern "C" __declspec(dllexport) int veltraProbe()
{
    return VELTRA_PROBE_ANSWER;
}
