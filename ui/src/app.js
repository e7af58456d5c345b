// The installer wizard. appService holds all of the page's state and makes
// every request to the back end; AppController is attached to the host
// element, to the root component and to every dialog, so that all of them
// reach the one service.
//
// build.js wraps this file in a function whose parameter `templates` holds
// the four views from src/templates/ as text: main, developerMode, error and
// finish. Runs in the window's IE 11 engine: ES5 only.

var SCAN_STATUS = 'סורק מכשירים מחוברים';
var POLL_PERIOD_MS = 100;

// The names that the error dialog gives the account types a phone lists;
// any other type shows as it is.
var ACCOUNT_TYPE_NAMES = {
    'com.google': 'Google',
    'com.samsung.android.mobileservice': 'Samsung',
    'com.xiaomi': 'Xiaomi',
    'com.whatsapp': 'WhatsApp',
    'com.facebook.auth.login': 'Facebook',
    'com.microsoft.workaccount': 'Microsoft',
    'com.huawei.hwid': 'Huawei'
};

// What the error dialog advises when the app could not be installed, by the
// failure code inside adb's message; the first code of the list that the
// message holds decides. Any other failure ("adb install failed" among them:
// adb gave no code) most likely means a lost connection.
var INSTALL_FAILURE_HINTS = [
    ['INSTALL_FAILED_USER_RESTRICTED', 'יש להפעיל באפשרויות המפתחים את "Install via USB" (במכשירי Xiaomi: נדרש חשבון Mi וכרטיס SIM)'],
    ['INSTALL_FAILED_INSUFFICIENT_STORAGE', 'אין מספיק מקום פנוי במכשיר: יש לפנות מקום']
];
var INSTALL_FAILURE_OTHER_HINT = 'יש לוודא שהמכשיר מחובר ולנסות שוב';

// The hint for the message `detail` of a failed installation; a missing or
// non-text detail gets the hint for any other failure.
function installFailureHint(detail) {
    var text = typeof detail === 'string' ? detail : '';
    for (var i = 0; i < INSTALL_FAILURE_HINTS.length; i++) {
        if (text.indexOf(INSTALL_FAILURE_HINTS[i][0]) >= 0) {
            return INSTALL_FAILURE_HINTS[i][1];
        }
    }
    return INSTALL_FAILURE_OTHER_HINT;
}

function hostElement() {
    return angular.element(document.getElementById('app-component'));
}

function AppService($rootScope, $http, $interval, $mdDialog) {
    var service = this;

    service.language = 'he';
    service.activeView = 'terms';
    service.installationInfo = { status: '' };
    // A provisioning attempt is under way: from the click on a device row
    // (or the error dialog's retry) until its poll ends with an error or
    // finish, or its select-device or set-apk request fails. Meanwhile the
    // device rows ignore clicks and key presses, so that one choice
    // provisions once.
    service.provisioning = false;
    // The timer of the latest poll: only its end ends the attempt.
    service.poll = null;

    // Opens a modal dialog inside the host element. The dialog gets a scope
    // of its own and its own AppController; $mdDialog closes any dialog that
    // is already open first.
    service.showDialog = function (template) {
        return $mdDialog.show({
            template: template,
            parent: hostElement(),
            scope: $rootScope.$new(),
            controller: AppController,
            escapeToClose: false,
            clickOutsideToClose: false
        });
    };

    service.hideDialog = function () {
        return $mdDialog.hide();
    };

    service.getDevices = function () {
        service.hideDialog();
        service.activeView = 'devices';
        // Only the status changes: an earlier error stays, so the progress
        // bar keeps the warn colour after a reset.
        service.installationInfo.status = SCAN_STATUS;
        service.waiting = true;
        return $http.post('/get-devices').then(function (response) {
            service.waiting = false;
            service.devices = response.data.devices;
            service.installationInfo.status = '';
        });
    };

    service.setApk = function () {
        service.provisioning = true;
        return $http.post('/set-apk').then(function () {
            service.getInfo();
        }, function () {
            service.provisioning = false;
        });
    };

    service.resetDevice = function () {
        return $http.post('/reset-device').then(function () {
            service.getInfo();
        });
    };

    // Polls the provisioning record every 100 ms until it reports an error
    // or the end. Ticks do not wait for earlier answers; every answer that
    // arrives is applied, also after the timer was cancelled.
    service.getInfo = function () {
        var timer = $interval(function () {
            $http.post('/get-installation-info').then(function (response) {
                var info = response.data;
                service.installationInfo = info;
                if (info.error || info.finish) {
                    $interval.cancel(timer);
                    service.waiting = false;
                    // A late answer to an earlier poll leaves a newer
                    // attempt under way.
                    if (timer === service.poll) {
                        service.provisioning = false;
                    }
                }
                if (info.error) {
                    service.showDialog(templates.error);
                }
                if (info.finish) {
                    service.showDialog(templates.finish);
                }
            });
        }, POLL_PERIOD_MS);
        service.poll = timer;
        return timer;
    };

    service.alert = function (event, title, text) {
        return $mdDialog.show(
            $mdDialog.alert()
                .parent(hostElement())
                .title(title)
                .textContent(text)
                .ariaLabel('')
                .ok('סגור')
                .targetEvent(event)
        );
    };

    service.accountTypeName = function (type) {
        return Object.prototype.hasOwnProperty.call(ACCOUNT_TYPE_NAMES, type) ? ACCOUNT_TYPE_NAMES[type] : type;
    };

    service.installFailureHint = installFailureHint;

    service.shutdown = function () {
        return $http.post('/shutdown');
    };
}
AppService.$inject = ['$rootScope', '$http', '$interval', '$mdDialog'];

function AppController($scope, $http, $mdDialog, appService) {
    $scope.service = appService;

    $scope.accept = function () {
        appService.getDevices();
    };

    $scope.selectDevice = function (event, device) {
        if (appService.provisioning) {
            return;
        }
        if (device.offline) {
            appService.showDialog(templates.developerMode);
        } else if (device.notSupported) {
            appService.alert(event, 'המכשיר לא נתמך', device.notSupported);
        } else {
            appService.provisioning = true;
            $http.post('/select-device?device=' + encodeURIComponent(device.name) +
                '&manufacturer=' + encodeURIComponent(device.manufacturer)).then(function () {
                appService.setApk();
            }, function () {
                appService.provisioning = false;
            });
        }
    };
}
AppController.$inject = ['$scope', '$http', '$mdDialog', 'appService'];

// row-inactive="EXPRESSION" on a device row: while the expression holds,
// the button that the list item makes for its ng-click says aria-disabled,
// so that a screen reader announces the row as unavailable. The button keeps
// its place in the tab order (a disabled one would drop the keyboard
// focus); its clicks are ignored by selectDevice.
function rowInactiveDirective() {
    return {
        restrict: 'A',
        link: function (scope, element, attrs) {
            scope.$watch(function () {
                var button = element[0].querySelector('button');
                return button ? !!scope.$eval(attrs.rowInactive) : null;
            }, function (inactive) {
                var button = element[0].querySelector('button');
                if (!button) {
                    return;
                }
                if (inactive) {
                    button.setAttribute('aria-disabled', 'true');
                } else {
                    button.removeAttribute('aria-disabled');
                }
            });
        }
    };
}

angular.module('app', ['ngMaterial', 'ngAria'])
    .service('appService', AppService)
    .directive('rowInactive', rowInactiveDirective)
    .controller('appController', AppController)
    .component('appComponent', {
        controller: AppController,
        template: templates.main
    });
