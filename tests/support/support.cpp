// placeholder so the support library has a source until the writers land
namespace keelson::testing {}
