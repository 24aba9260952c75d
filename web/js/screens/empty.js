// Empty project screen: registers itself on qrv when it is written; loaded by the page now so the script order stays fixed.
