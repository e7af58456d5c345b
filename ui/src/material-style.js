// Adds the widget library's style sheet to the page. build.js wraps this file
// in a function whose parameter `css` holds the sheet's text. The element goes
// at the end of the head, after style.css, so the library wins rules of equal
// specificity. Runs in the window's IE 11 engine: ES5 only.

var style = document.createElement('style');
style.type = 'text/css';
style.appendChild(document.createTextNode(css));
document.getElementsByTagName('head')[0].appendChild(style);
