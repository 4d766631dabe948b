// Puts data on the general pasteboard for the GNUstep run of the macOS
// clipboard helper, then exits (the pasteboard server keeps the data).
//
// Usage: pasteboard_writer [TYPE=FILE ...]
// TYPE is "png", "tiff" or "html" for the system's own type names, or any
// other type name as it is; the types are declared in the order given. With
// no arguments the pasteboard is left empty.
#import <AppKit/AppKit.h>

#include <cstdio>
#include <cstring>

static NSString* TypeNamed(NSString* name) {
    if ([name isEqualToString:@"png"]) return NSPasteboardTypePNG;
    if ([name isEqualToString:@"tiff"]) return NSPasteboardTypeTIFF;
    if ([name isEqualToString:@"html"]) return NSPasteboardTypeHTML;
    return name;
}

int main(int argc, const char* argv[]) {
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    NSMutableArray* types = [NSMutableArray array];
    NSMutableArray* contents = [NSMutableArray array];
    for (int i = 1; i < argc; ++i) {
        const char* equals = std::strchr(argv[i], '=');
        NSData* data =
            equals != nullptr
                ? [NSData dataWithContentsOfFile:[NSString stringWithUTF8String:equals + 1]]
                : nil;
        if (data == nil) {
            std::fprintf(stderr, "pasteboard_writer: TYPE=FILE expected, got %s\n", argv[i]);
            return 1;
        }
        NSString* name = [[[NSString alloc] initWithBytes:argv[i]
                                                   length:equals - argv[i]
                                                 encoding:NSUTF8StringEncoding] autorelease];
        [types addObject:TypeNamed(name)];
        [contents addObject:data];
    }
    NSPasteboard* pasteboard = [NSPasteboard generalPasteboard];
    [pasteboard declareTypes:types owner:nil];
    for (NSUInteger i = 0; i < [types count]; ++i) {
        if (![pasteboard setData:[contents objectAtIndex:i] forType:[types objectAtIndex:i]]) {
            std::fprintf(stderr, "pasteboard_writer: the pasteboard refused %s\n",
                         [[types objectAtIndex:i] UTF8String]);
            return 1;
        }
    }
    [pool drain];
    return 0;
}
