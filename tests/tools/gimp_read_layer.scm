; Loads a document in GIMP and prints its layer count, the first layer's name and precision,
; and the layer's pixel at (x, y) as 8-bit values, one "key=value" per message.
(define (lumenfold-read file x y)
  (let* ((image (car (gimp-file-load RUN-NONINTERACTIVE file file)))
         (layers (gimp-image-get-layers image))
         (layer (vector-ref (cadr layers) (- (car layers) 1)))
         (pixel (cadr (gimp-drawable-get-pixel layer x y))))
    (gimp-message (string-append "layers=" (number->string (car layers))))
    (gimp-message (string-append "name=" (car (gimp-item-get-name layer))))
    (gimp-message (string-append "precision="
                                 (number->string (car (gimp-image-get-precision image)))))
    (gimp-message (string-append "pixel=" (number->string (vector-ref pixel 0)) ","
                                 (number->string (vector-ref pixel 1)) ","
                                 (number->string (vector-ref pixel 2))))))
