// The rack's built-in RSA key pair (2048 bits). The private half stays in the
// simulator; the library encrypts login passwords with the public half.
#include "crate/p8080_key.h"

namespace korusim {

const char kP8080PrivateKeyPem[] = "-----BEGIN PRIVATE KEY-----\n"
                                   "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQCv6/HYpdVVsS/n\n"
                                   "3EOL3S3yR0JzFh60ihJe7DbUZt6Vuwyz+DEUmHiL52CDj8GL+Xn+t1L0WHiYY+HI\n"
                                   "85lPurJ4QDd0uS2GPmVZCO+mYda95fySzGt4Q7dCWlR+M96/F0KLhFe3fot+Kco7\n"
                                   "7lA3Z6YWQnv9GHsXIIa4e6LCT7CZ4LqyWaYiReC7/9dFRMP/+bHHObGl2X+TUQON\n"
                                   "8DynV651iqbsPBiKZfowYz3RM4x9V6MnuUZzN7FXbbNqbQemub0Mr5Cil9LrqArb\n"
                                   "KhsSNSXJlIbxpTavdikFfZBHmcQ8DICbNdV2u8GuRexxw8xmfOxWYutwB/Cid/QJ\n"
                                   "TI6oUujlAgMBAAECggEAHIvaVi/usrWKUwLkeQ0eeAqFJ1ynBd/DxGBrM0MwCjbs\n"
                                   "hEWZXUCyiu00NZT9sKN+Xs1Lqjey9fN7P1r7/TqL3ER7WzbzQq3cTzrKfIKy0GTB\n"
                                   "++Ys6DqAwcUbodDz66kwFKiYfT+NDh9k4B23KY5pnoISUYsH6kROaCAz1HkO7KEM\n"
                                   "amEzZWqi/n0lfttuv4jjyf36FlJc+pvmhmLaKsUuC1qxWvmq6MYqkyGhkTsnOYvw\n"
                                   "7WfTyO+pbLZrMWuhMPB5E6qria0D+OISu9zJCNvwLroQBqa+j9UriQGb230t7xIG\n"
                                   "VZr6HHfORy9gpo3U6C/H4cKzhP+dMZ6GfdcM7Q9LwQKBgQDdq0mWXk5S84iIrUnQ\n"
                                   "6dQ+fb6/mSDWBdGn8uiv6NvFo6UaEtcPyy2Q0A2nKRB58gJvg83MJwTAFN/XDYvc\n"
                                   "JJ7YnNqFyBF/ZsiuwVAifcpzV4F8ij8AxRBdT7KbJvT+Q7xvLNdfTPvvFNRzOgTi\n"
                                   "I02I50OFk8KDU1zRHMWQmMThBQKBgQDLKt4wRdBUZyxbfAWNDjww7wuPSOFD+qVB\n"
                                   "xM94rTcy3ct8j17yUyHxiSgP/GjrjcvYGI61my61gLaeMv9dyDyRytIWrU2VZWiV\n"
                                   "MND1U5PxxtDoOkrxebI6uosuM4cX+rJrQT/cLx6XLSk2JzVUQO4HmJwZZqxhfuvC\n"
                                   "RpT1zRvuYQKBgA1+3i4Pc8lNFmTr1/CmK8vaMADOO9eL5yXIfi4niSnROr4Jo5pM\n"
                                   "jmugnxQsRdqGx2supRrmzT08iBw5sOgoOpuJgSxf7+DHyzQIhO50phy7mSCR8iAD\n"
                                   "32ku7vrPNl88lH5YRoyAzV3S8NRLFf0GlTPekJfTVSZVrvL0Q3r4MhRZAoGACJJV\n"
                                   "b3nykS0NLQrtfQcFuRbMyQ3NGz4e7Mht7Gx6cLX02Nt/qP+i5frgatQ+ZPnFiOd4\n"
                                   "VecnMFcu3TvPlFhXXdtNw9Ep/cyaffjiSAdvrXqy46lZ8hgtUdb++kMIRxW3o1jM\n"
                                   "ZfDC/KPWIkfDMzvODxn8NAIl8bMWJUsvC7PMouECgYEAiPNOSXiAIseV7875QAhn\n"
                                   "wuWWognOx5fSX001R5bGGoXCivqI6kvo3GFFL6Zbqyr7yhHgMnsz5weQRXn23l8r\n"
                                   "m2Rq4fa2Oc6rpikDjqL2ZW0M/6FGbQ/uwgvCDjjennO/r9N2AnhWPuCdr2kpVddv\n"
                                   "Mf5XGyN+yqVLQPoKw876RGk=\n"
                                   "-----END PRIVATE KEY-----\n";

const char kP8080PublicKeyPem[] = "-----BEGIN PUBLIC KEY-----\n"
                                  "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAr+vx2KXVVbEv59xDi90t\n"
                                  "8kdCcxYetIoSXuw21GbelbsMs/gxFJh4i+dgg4/Bi/l5/rdS9Fh4mGPhyPOZT7qy\n"
                                  "eEA3dLkthj5lWQjvpmHWveX8ksxreEO3QlpUfjPevxdCi4RXt36LfinKO+5QN2em\n"
                                  "FkJ7/Rh7FyCGuHuiwk+wmeC6slmmIkXgu//XRUTD//mxxzmxpdl/k1EDjfA8p1eu\n"
                                  "dYqm7DwYimX6MGM90TOMfVejJ7lGczexV22zam0Hprm9DK+QopfS66gK2yobEjUl\n"
                                  "yZSG8aU2r3YpBX2QR5nEPAyAmzXVdrvBrkXsccPMZnzsVmLrcAfwonf0CUyOqFLo\n"
                                  "5QIDAQAB\n"
                                  "-----END PUBLIC KEY-----\n";

} // namespace korusim
