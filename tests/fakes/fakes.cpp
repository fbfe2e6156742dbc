// Keeps the fakes library non-empty while no fake is built yet.
namespace test_fakes {
int anchor = 0;
}
